// One artifact of the largest size a download may have (256 MiB) over
// loopback HTTPS: our whole download (authorisation, transfer, SHA-256,
// write, flush, verification, installation) against what a user would reach
// for, from the same server in the same run:
//   file:    curl -s URL | tee FILE | openssl dgst -sha256; sync FILE
//            (the same work: transfer, file, digest, flush; FILE is the
//            previous run's output, replaced as ours replaces the file
//            installed before)
//   no file: curl -s URL | openssl dgst -sha256
//   limit:   curl -s -o /dev/null URL (the transfer alone: the server's and
//            the loopback's limit, above which no client can go)
// Every side gets the artifact from one answer built the same way (the
// double's artifact answer, its body held once and never copied for a
// request); ours through the signed route, the others through an unsigned
// route serving that same answer. All sides are warmed up, then run in
// rounds whose order rotates. Each round prints every side's time, throughput
// and CPU time per byte (ours: this process, every thread; a curl side: all
// of its processes), our time against the limit's and our speed against each
// pipeline; then the medians, the ranges of the ratios and our peak RSS
// above idle.
//
//   build/korvelin_download_bench [rounds]
//
// The server runs in a child process, so that neither its work nor its copy
// of the artifact counts against any side.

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
#include <functional>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "child_double.h"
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

using korvelin::bench::cpu_of;
using korvelin::bench::median;
using korvelin::bench::Run;
using korvelin::bench::run_shell;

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

// The double with one account and the package in its lane, and an unsigned
// route for curl that serves the signed route's answer. Answers the
// package's release id. Its models live as long as the child.
std::string serve_artifact(ApiDouble& server) {
  auto* model = new AuthModel;
  model->install(server);
  const std::string account = model->add_account({"", kUser, "bench@example.com", kPassword});
  auto* downloads = new DownloadModel(*model);
  downloads->set_artifact_chunk_size(256 * 1024);
  downloads->install(server);
  const auto package = downloads->add_package("bench", "1.0", artifact_content(kMaxArtifactBytes));
  downloads->set_lane(account, "en", {package});
  const std::string release_id = package.release_id;
  server.route("GET", "/bench/artifact",
               [downloads, release_id](const DoubleRequest&) { return downloads->artifact_answer(release_id); });
  return release_id;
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

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  UserFolders folders;
  const bench::ChildDouble served(folders.dir.path(), serve_artifact);
  const std::string base = served.base_url();
  const std::string& release_id = served.note();

  auto api = HttpClient::api(served.wiring());
  auto download = HttpClient::download(served.wiring());
  if (!api || !download) return 4;
  const std::string zel = folders.dir.join("zel");
  std::filesystem::create_directories(zel);
  ApiState state(base, "https://launcher-api.korvelin.net", ApiClients{*api, *api, *download, *api}, zel);
  if (!auth_login(state, {kUser, kPassword, "bench"})) return 5;

  int downloads = 0;
  const auto ours = [&] {
    char request_id[40];
    std::snprintf(request_id, sizeof request_id, "00000000-0000-4000-8000-%012d", ++downloads);
    const DownloadInput input{"bench", release_id, "Bench", "EN", std::nullopt, "1.0", request_id, std::nullopt};
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    auto record = download_content(state, input);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    getrusage(RUSAGE_SELF, &after);
    if (!record) {
      std::fprintf(stderr, "download failed: %s %s\n", record.error().code.c_str(), record.error().message.c_str());
      std::exit(6);
    }
    return Run{wall, cpu_of(after) - cpu_of(before)};
  };
  const std::string file = zel + "/pipeline.out";
  const std::string curl = "curl -s --cacert '" + served.ca_path() + "' '" + base + "/bench/artifact'";
  const std::string with_file =
      curl + " | tee '" + file + "' | openssl dgst -sha256 > /dev/null && sync '" + file + "'";
  const std::string without_file = curl + " | openssl dgst -sha256 > /dev/null";
  const std::string transfer_only = curl + " -o /dev/null";

  // The sides, ours first; each run answers its wall and CPU time.
  struct Side {
    const char* name;
    std::function<Run()> run;
    std::vector<double> walls, cpus;
  };
  std::vector<Side> sides = {
      {"launcher (download+verify+install)", ours, {}, {}},
      {"curl | tee FILE | openssl; sync", [&] { return run_shell(with_file); }, {}, {}},
      {"curl | openssl (no file)", [&] { return run_shell(without_file); }, {}, {}},
      {"curl -o /dev/null (the limit)", [&] { return run_shell(transfer_only); }, {}, {}},
  };
  enum { kOurs, kFile, kNoFile, kLimit };

  const long idle_kib = peak_rss_kib();
  for (Side& side : sides) side.run();  // warms the connection pools, the server and the page cache

  const double mib = static_cast<double>(kMaxArtifactBytes) / (1024.0 * 1024.0);
  const double bytes = static_cast<double>(kMaxArtifactBytes);
  const auto show = [&](const char* name, const Run& run) {
    std::printf("    %-34s %6.3f s  %6.1f MiB/s  CPU %6.3f s = %5.2f ns/byte\n", name, run.wall, mib / run.wall, run.cpu,
                run.cpu * 1e9 / bytes);
  };
  const auto show_ratios = [](double limit, double file, double no_file) {
    std::printf("    launcher time / limit's: %.3f; speed launcher/pipeline: %.3f (file), %.3f (no file)\n", limit, file,
                no_file);
  };
  std::printf("download: one %.0f MiB artifact over loopback HTTPS, %d rounds, order rotating\n", mib, rounds);
  report_sha256_path();
  std::vector<double> limit_ratios, file_ratios, bare_ratios;
  for (int i = 0; i < rounds; ++i) {
    std::vector<Run> round(sides.size());
    for (std::size_t k = 0; k < sides.size(); ++k) {
      const std::size_t side = (k + static_cast<std::size_t>(i)) % sides.size();
      round[side] = sides[side].run();
    }
    std::printf("  round %d\n", i + 1);
    for (std::size_t side = 0; side < sides.size(); ++side) {
      show(sides[side].name, round[side]);
      sides[side].walls.push_back(round[side].wall);
      sides[side].cpus.push_back(round[side].cpu);
    }
    const double ours_wall = round[kOurs].wall;
    limit_ratios.push_back(ours_wall / round[kLimit].wall);
    file_ratios.push_back(round[kFile].wall / ours_wall);
    bare_ratios.push_back(round[kNoFile].wall / ours_wall);
    show_ratios(limit_ratios.back(), file_ratios.back(), bare_ratios.back());
  }
  const long peak_kib = peak_rss_kib();
  std::filesystem::remove(file);

  const auto range = [](const std::vector<double>& values) {
    char text[64];
    std::snprintf(text, sizeof text, "range %.3f-%.3f", *std::min_element(values.begin(), values.end()),
                  *std::max_element(values.begin(), values.end()));
    return std::string(text);
  };
  std::printf("  medians\n");
  for (const Side& side : sides) show(side.name, {median(side.walls), median(side.cpus)});
  std::printf("    launcher time / limit's: %.3f (%s)\n", median(limit_ratios), range(limit_ratios).c_str());
  std::printf("    speed launcher/pipeline: %.3f (file; %s), %.3f (no file; %s)\n", median(file_ratios),
              range(file_ratios).c_str(), median(bare_ratios), range(bare_ratios).c_str());
  std::printf("    peak RSS above idle: %.1f MiB (idle %.1f MiB)\n", static_cast<double>(peak_kib - idle_kib) / 1024.0,
              static_cast<double>(idle_kib) / 1024.0);
  std::printf("  goal: launcher time <= 1.05 x the limit's and speed >= 1.0 x the pipeline without a file (medians);\n"
              "        CPU per byte <= the file pipeline's; memory flat\n");
  return 0;
}
