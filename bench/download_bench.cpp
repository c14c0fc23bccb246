// One artifact of the largest size a download may have (256 MiB) over
// loopback HTTPS: our whole download (authorisation, transfer with the
// digest computed as the bytes arrive, flush, verification, installation)
// against `curl -s URL | sha256sum > /dev/null` on the same server in the
// same run. Prints both throughputs, their ratio and our peak RSS above idle.
//
// The server runs in a child process, so that its copy of the artifact does
// not count against our memory.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/auth/sign_in.h"
#include "api/downloads/artifact_checks.h"
#include "api/downloads/download_content.h"
#include "api/state/api_state.h"
#include "sim/api_double.h"
#include "sim/auth_model.h"
#include "sim/download_routes.h"
#include "support/user_folders.h"

namespace {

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

}  // namespace

int main() {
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

  const DownloadInput input{"bench", served.release_id, "Bench", "EN", std::nullopt, "1.0",
                            "00000000-0000-4000-8000-000000000001", std::nullopt};
  const long idle_kib = peak_rss_kib();
  const auto ours_start = std::chrono::steady_clock::now();
  auto record = download_content(state, input);
  const double ours_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - ours_start).count();
  const long peak_kib = peak_rss_kib();
  if (!record) {
    std::fprintf(stderr, "download failed: %s %s\n", record.error().code.c_str(), record.error().message.c_str());
    kill(served.pid, SIGKILL);
    return 6;
  }

  const std::string command = "curl -s --cacert '" + served.ca_path + "' '" + base + "/bench/artifact' | sha256sum > /dev/null";
  const auto curl_start = std::chrono::steady_clock::now();
  const int curl_status = std::system(command.c_str());
  const double curl_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - curl_start).count();
  kill(served.pid, SIGKILL);
  waitpid(served.pid, nullptr, 0);
  if (curl_status != 0) return 7;

  const double mib = static_cast<double>(kMaxArtifactBytes) / (1024.0 * 1024.0);
  std::printf("artifact            %.0f MiB\n", mib);
  std::printf("ours (download+verify+install)  %.3f s  %.1f MiB/s\n", ours_s, mib / ours_s);
  std::printf("curl | sha256sum                %.3f s  %.1f MiB/s\n", curl_s, mib / curl_s);
  std::printf("ratio (ours / curl throughput)  %.3f  (goal >= 0.95)\n", curl_s / ours_s);
  std::printf("peak RSS above idle             %.1f MiB  (goal < 64 MiB; idle %.1f MiB)\n",
              static_cast<double>(peak_kib - idle_kib) / 1024.0, static_cast<double>(idle_kib) / 1024.0);
  return 0;
}
