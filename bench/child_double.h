#pragma once

// The API double in a child process, for benchmarks that count the whole
// process of the side they measure: neither the server's threads nor its
// copies of the answers then count against that side.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "sim/api_double.h"

namespace korvelin::bench {

// A double serving in a child process until this object goes.
class ChildDouble {
 public:
  // Forks before any thread of this process exists; the child starts the
  // double, lets `setup` register its routes (answering one line of text for
  // the parent, `note`), writes the CA's PEM file into `folder` and serves.
  ChildDouble(const std::string& folder, const std::function<std::string(testing::ApiDouble&)>& setup)
      : ca_path_(folder + "/ca.pem") {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Ends with the benchmark, on whatever path the benchmark ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() == 1) ::_exit(0);
      ::close(fds[0]);
      auto server = testing::ApiDouble::start();
      if (!server) ::_exit(2);
      const std::string note = setup(**server);
      (*server)->write_ca_pem(ca_path_);
      const std::string line = std::to_string((*server)->port()) + " " + note + "\n";
      (void)!::write(fds[1], line.data(), line.size());
      ::close(fds[1]);
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string line;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    const auto space = line.find(' ');
    if (space == std::string::npos) std::exit(3);
    port_ = static_cast<uint16_t>(std::strtoul(line.c_str(), nullptr, 10));
    note_ = line.substr(space + 1);
    std::ifstream pem(ca_path_);
    ca_pem_.assign(std::istreambuf_iterator<char>(pem), std::istreambuf_iterator<char>());
  }
  ~ChildDouble() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ChildDouble(const ChildDouble&) = delete;
  ChildDouble& operator=(const ChildDouble&) = delete;

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca_path() const { return ca_path_; }
  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& note() const { return note_; }
  HttpWiring wiring() const {
    HttpWiring wiring;
    wiring.extra_ca_pem = ca_pem_;
    return wiring;
  }

 private:
  std::string ca_path_, ca_pem_, note_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

inline double seconds_of(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
inline double cpu_of(const rusage& usage) { return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime); }

// User and system time of every thread of this process so far.
inline double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_of(usage);
}

// One run of a command: its wall time and the CPU time of its processes.
struct Run {
  double wall = 0;
  double cpu = 0;
};

// Runs what `exec_child` executes in a child process and waits for it: wait4
// answers the CPU time of that process and of every process it waited for.
// Exits the benchmark when the command fails.
inline Run run_command(const std::function<void()>& exec_child) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    exec_child();
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "a reference command failed\n");
    std::exit(7);
  }
  return {wall, cpu_of(usage)};
}

inline Run run_shell(const std::string& command) {
  return run_command([&] { ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr)); });
}

}  // namespace korvelin::bench
