#pragma once

// The web processes of a WebKitGTK program, read from /proc by the program
// itself: the page-side benchmarks measure the launcher and the bare program
// the same way.

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvelin::bench {

// Milliseconds on the wall clock, as a page's performance.timeOrigin + now() counts them.
inline double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct ProcFigures {
  double cpu_ms = 0;   // user + system of the whole process
  double rss_mib = 0;  // VmRSS
  double hwm_mib = 0;  // VmHWM
  int processes = 0;
  std::vector<pid_t> pids;
};

// The web processes' RSS, sampled every few milliseconds on a thread of its
// own while the catalog opens (so the main thread's CPU time stays the
// reply's), to see what the page holds at each step of the timeline. The
// samples are read once stop() has joined the thread.
struct RssSampler {
  std::vector<pid_t> pids;
  std::vector<std::pair<double, double>> samples;  // wall ms, MiB
  std::atomic<bool> stopping{false};
  std::thread thread;

  void sample();
  void start(std::vector<pid_t> of) {
    pids = std::move(of);
    thread = std::thread([this] {
      while (!stopping.load()) {
        sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void stop() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }
  ~RssSampler() { stop(); }
  // The RSS of the first sample at or after `when` (wall ms), or the last one.
  double at(double when) const {
    for (const auto& [ms, mib] : samples) {
      if (ms >= when) return mib;
    }
    return samples.empty() ? 0 : samples.back().second;
  }
};

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent, name and CPU ticks from /proc/<pid>/stat (the name may hold spaces).
struct Stat {
  pid_t parent = 0;
  std::string name;
  unsigned long long ticks = 0;
};

inline std::optional<Stat> read_stat(pid_t pid) {
  auto text = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto open = text->find('('), close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat stat;
  stat.name = text->substr(open + 1, close - open - 1);
  std::istringstream rest(text->substr(close + 2));
  std::string field;
  std::vector<std::string> fields;
  while (rest >> field) fields.push_back(field);
  if (fields.size() < 15) return std::nullopt;  // fields[0] is the state, [1] the parent, [11] utime, [12] stime
  stat.parent = static_cast<pid_t>(std::stol(fields[1]));
  stat.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
  return stat;
}

inline double status_mib(pid_t pid, std::string_view key) {
  auto text = read_text("/proc/" + std::to_string(pid) + "/status");
  if (!text) return 0;
  const auto at = text->find(std::string(key) + ":");
  if (at == std::string::npos) return 0;
  return std::strtod(text->c_str() + at + key.size() + 1, nullptr) / 1024.0;  // kB
}

// Every WebKitWebProcess below this process (the sandbox puts bwrap between).
inline ProcFigures web_process_figures() {
  std::map<pid_t, Stat> all;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto stat = read_stat(pid)) all.emplace(pid, std::move(*stat));
  }
  const auto below_us = [&](pid_t pid) {
    for (int depth = 0; depth < 16 && pid > 1; ++depth) {
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.parent;
      if (pid == ::getpid()) return true;
    }
    return false;
  };
  ProcFigures figures;
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& [pid, stat] : all) {
    if (!stat.name.starts_with("WebKitWebProces") || !below_us(pid)) continue;
    ++figures.processes;
    figures.pids.push_back(pid);
    figures.cpu_ms += static_cast<double>(stat.ticks) * tick_ms;
    figures.rss_mib += status_mib(pid, "VmRSS");
    figures.hwm_mib += status_mib(pid, "VmHWM");
  }
  return figures;
}

inline void RssSampler::sample() {
  double mib = 0;
  for (pid_t pid : pids) mib += status_mib(pid, "VmRSS");
  samples.emplace_back(wall_ms(), mib);
}

}  // namespace korvelin::bench
