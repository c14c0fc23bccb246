// One artifact of the largest size a download may have (256 MiB) over
// loopback HTTPS: our whole download (authorisation, transfer, SHA-256,
// write, flush, verification, installation) against the pipelines a user
// would reach for, from the same server in the same run:
//   file:    curl -s URL | tee FILE | openssl dgst -sha256; sync FILE
//            (the same work: transfer, file, digest, flush)
//   no file: curl -s URL | openssl dgst -sha256
// All sides are warmed up, then run in rounds whose order rotates. Each
// round prints every side's time, throughput and CPU time per byte (ours:
// this process, every thread; a pipeline: all of its processes) and our
// speed against each pipeline; then the medians and our peak RSS above idle.
//
//   build/korvelin_download_bench [rounds]
//
// The server runs in a child process, so that neither its work nor its copy
// of the artifact counts against either side.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "api/auth/sign_in.h"
#include "api/downloads/artifact_checks.h"
#include "api/downloads/download_content.h"
#include "api/state/api_state.h"
#include "core/sha256.h"
#include "sim/api_double.h"
#include "sim/auth_model.h"
#include "sim/download_routes.h"
#include "support/user_folders.h"

namespace {

using korvelin::bench::median;

using namespace korvelin;
using namespace korvelin::testing;

constexpr const char* kUser = "bench";
constexpr const char* kPassword = "bench password 1";

std::string artifact_content(uint64_t size) {
  std::string content(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (uint64_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(content.data() + i, &x, 8);
  }
  return content;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Served {
  pid_t pid;
  uint16_t port;
  std::string release_id;
  std::string ca_path;
};

// The double with one account, the package in its lane and an unsigned copy
// of the artifact route for curl.
Served serve_in_child(const std::string& folder) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  const std::string ca_path = folder + "/ca.pem";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto server = ApiDouble::start();
    if (!server) _exit(2);
    AuthModel model;
    model.install(**server);
    const std::string account = model.add_account({"", kUser, "bench@example.com", kPassword});
    DownloadModel downloads(model);
    downloads.set_artifact_chunk_size(256 * 1024);
    downloads.install(**server);
    const auto package = downloads.add_package("bench", "1.0", artifact_content(kMaxArtifactBytes));
    downloads.set_lane(account, "en", {package});
    DoubleResponse plain;
    for (uint64_t at = 0; at < package.content.size(); at += 256 * 1024) {
      plain.chunks.push_back(package.content.substr(at, 256 * 1024));
    }
    (*server)->respond("GET", "/bench/artifact", plain);
    (*server)->write_ca_pem(ca_path);
    const std::string line = std::to_string((*server)->port()) + " " + package.release_id + "\n";
    (void)!write(fds[1], line.data(), line.size());
    close(fds[1]);
    pause();
    _exit(0);
  }
  close(fds[1]);
  char buffer[128] = {};
  size_t got = 0;
  while (got < sizeof buffer - 1) {
    const ssize_t n = read(fds[0], buffer + got, 1);
    if (n <= 0 || buffer[got] == '\n') break;
    got += 1;
  }
  close(fds[0]);
  unsigned port = 0;
  char release[64] = {};
  if (std::sscanf(buffer, "%u %63s", &port, release) != 2) std::exit(3);
  return {pid, static_cast<uint16_t>(port), release, ca_path};
}

// The digest's own speed in this process, through the same stream the
// download feeds, and whether the processor offers the SHA extensions that
// the library's fastest SHA-256 path uses.
void report_sha256_path() {
  const std::string block(1 << 20, 'x');
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(block.data()), block.size());
  Sha256Stream stream;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 256; ++i) stream.update(bytes);
  (void)stream.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool sha_extensions = false;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  sha_extensions = __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
#endif
  std::printf("  SHA-256 of 256 MiB in memory: %.0f MiB/s (processor SHA extensions: %s)\n", 256 / seconds,
              sha_extensions ? "yes" : "no");
}

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

double cpu_of(const rusage& usage) { return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime); }

// One run of a side: its wall time and CPU time, in seconds.
struct Run {
  double wall = 0;
  double cpu = 0;
};

// A shell command with its processes' CPU time: wait4 answers that of the
// shell and of every process it waited for.
Run run_shell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(7);
  }
  return {wall, cpu_of(usage)};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  UserFolders folders;
  const Served served = serve_in_child(folders.dir.path());
  const std::string base = "https://127.0.0.1:" + std::to_string(served.port);

  std::ifstream ca_file(served.ca_path);
  const std::string ca((std::istreambuf_iterator<char>(ca_file)), std::istreambuf_iterator<char>());
  HttpWiring wiring;
  wiring.extra_ca_pem = ca;
  auto api = HttpClient::api(wiring);
  auto download = HttpClient::download(wiring);
  if (!api || !download) return 4;
  const std::string zel = folders.dir.join("zel");
  std::filesystem::create_directories(zel);
  ApiState state(base, "https://launcher-api.korvelin.net", ApiClients{*api, *api, *download, *api}, zel);
  if (!auth_login(state, {kUser, kPassword, "bench"})) return 5;

  int downloads = 0;
  const auto ours = [&] {
    char request_id[40];
    std::snprintf(request_id, sizeof request_id, "00000000-0000-4000-8000-%012d", ++downloads);
    const DownloadInput input{"bench", served.release_id, "Bench", "EN", std::nullopt, "1.0", request_id, std::nullopt};
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    auto record = download_content(state, input);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    if (!record) {
      std::fprintf(stderr, "download failed: %s %s\n", record.error().code.c_str(), record.error().message.c_str());
      kill(served.pid, SIGKILL);
      std::exit(6);
    }
    return Run{wall, cpu_of(after) - cpu_of(before)};
  };
  const std::string file = zel + "/pipeline.out";
  const std::string curl = "curl -s --cacert '" + served.ca_path + "' '" + base + "/bench/artifact'";
  const std::string with_file =
      curl + " | tee '" + file + "' | openssl dgst -sha256 > /dev/null && sync '" + file + "'";
  const std::string without_file = curl + " | openssl dgst -sha256 > /dev/null";
  const auto piped = [&] {
    const Run run = run_shell(with_file);
    std::filesystem::remove(file);
    return run;
  };
  const auto unfiled = [&] { return run_shell(without_file); };

  const long idle_kib = peak_rss_kib();
  ours();  // warms the connection pools, the server and the page cache of both sides
  piped();
  unfiled();

  const double mib = static_cast<double>(kMaxArtifactBytes) / (1024.0 * 1024.0);
  const double bytes = static_cast<double>(kMaxArtifactBytes);
  const auto show = [&](const char* name, const Run& run) {
    std::printf("    %-34s %6.3f s  %6.1f MiB/s  CPU %6.3f s = %5.2f ns/byte\n", name, run.wall, mib / run.wall, run.cpu,
                run.cpu * 1e9 / bytes);
  };
  std::printf("download: one %.0f MiB artifact over loopback HTTPS, %d rounds, order rotating\n", mib, rounds);
  report_sha256_path();
  std::vector<double> our_walls, our_cpus, file_walls, file_cpus, bare_walls, bare_cpus, file_ratios, bare_ratios;
  for (int i = 0; i < rounds; ++i) {
    Run a, b, c;
    switch (i % 3) {
      case 0: a = ours(); b = piped(); c = unfiled(); break;
      case 1: b = piped(); c = unfiled(); a = ours(); break;
      default: c = unfiled(); a = ours(); b = piped(); break;
    }
    std::printf("  round %d\n", i + 1);
    show("launcher (download+verify+install)", a);
    show("curl | tee FILE | openssl; sync", b);
    show("curl | openssl (no file)", c);
    std::printf("    speed launcher/pipeline: %.3f (file), %.3f (no file)\n", b.wall / a.wall, c.wall / a.wall);
    our_walls.push_back(a.wall);
    our_cpus.push_back(a.cpu);
    file_walls.push_back(b.wall);
    file_cpus.push_back(b.cpu);
    bare_walls.push_back(c.wall);
    bare_cpus.push_back(c.cpu);
    file_ratios.push_back(b.wall / a.wall);
    bare_ratios.push_back(c.wall / a.wall);
  }
  const long peak_kib = peak_rss_kib();
  kill(served.pid, SIGKILL);
  waitpid(served.pid, nullptr, 0);

  std::printf("  medians\n");
  show("launcher (download+verify+install)", {median(our_walls), median(our_cpus)});
  show("curl | tee FILE | openssl; sync", {median(file_walls), median(file_cpus)});
  show("curl | openssl (no file)", {median(bare_walls), median(bare_cpus)});
  std::printf("    speed launcher/pipeline: %.3f (file; range %.3f-%.3f), %.3f (no file; range %.3f-%.3f)\n",
              median(file_ratios), *std::min_element(file_ratios.begin(), file_ratios.end()),
              *std::max_element(file_ratios.begin(), file_ratios.end()), median(bare_ratios),
              *std::min_element(bare_ratios.begin(), bare_ratios.end()),
              *std::max_element(bare_ratios.begin(), bare_ratios.end()));
  std::printf("    peak RSS above idle: %.1f MiB (idle %.1f MiB)\n", static_cast<double>(peak_kib - idle_kib) / 1024.0,
              static_cast<double>(idle_kib) / 1024.0);
  std::printf("  goal: speed >= 1.0 against the file pipeline in every round; CPU per byte <= the pipeline's\n");
  return 0;
}
