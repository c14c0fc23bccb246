// The full catalog of 100,000 items over loopback HTTPS: our fetch (the real
// client, pager and normaliser, and the JSON the front end gets, as the
// catalog command makes it) against curl fetching the same 1000 pages from the
// same server in the same run: one curl process given every page URL, so it
// keeps one connection alive as ours does. Both sides are warmed up, then run
// in pairs whose order alternates. Each pair prints both times and their
// ratio, the CPU time of both whole processes (ours: every thread of this
// process, the page reader and the text writer included; curl's: its
// process), the CPU time of our fetching thread alone as a detail, and our
// memory: the RSS before the fetch, its peak during the fetch (against the
// answer's size) and the RSS once the answer is dropped. Then the medians
// and ranges. The server runs in a child process, so that none of its work
// counts against either side.
//
//   build/korvelin_catalog_bench [pairs]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "api/auth/sign_in.h"
#include "api/content/catalog.h"
#include "api/content/catalog_writer.h"
#include "api/state/api_state.h"
#include "bench_stats.h"
#include "child_double.h"
#include "sim/auth_model.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "support/signin_fixture.h"
#include "support/user_folders.h"

namespace {

using korvelin::bench::median;
using korvelin::bench::process_cpu_seconds;

using namespace korvelin;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kItems = 100000;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A figure of /proc/self/status in MiB (VmRSS, VmHWM).
double status_mib(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
  }
  return 0;
}

// Starts the peak RSS (VmHWM) over from the RSS of now.
void reset_peak_rss() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, "5", 1);
  ::close(fd);
}

// Standard error goes to /dev/null while the fetch writes its 1001 lines.
class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(2)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);
  }
  ~QuietStderr() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_;
};

// Alice and a catalog of kItems. The models live as long as the child.
std::string serve_catalog(testing::ApiDouble& server) {
  auto* accounts = new testing::AuthModel;
  accounts->install(server);
  accounts->add_account({"", testing::kAliceName, testing::kAliceEmail, testing::kAlicePassword});
  auto* content = new testing::ContentModel({testing::auth_model_accounts(*accounts)});
  content->set_catalog(testing::generated_catalog(kItems));
  content->install(server);
  return "catalog";
}

// One fetch of ours: times, CPU and memory.
struct Fetch {
  double wall = 0, cpu = 0, thread_cpu = 0;
  double rss_before = 0, peak = 0, rss_after = 0;  // MiB
  std::size_t bytes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

  testing::UserFolders folders;
  const bench::ChildDouble served(folders.dir.path(), serve_catalog);
  auto api = HttpClient::api(served.wiring());
  auto catalog = HttpClient::catalog(served.wiring());
  if (!api || !catalog) return 1;
  ApiState state(served.base_url(), testing::kTestProductionOrigin, ApiClients{*api, *catalog, *api, *api},
                 folders.dir.join("zel"));
  if (!auth_login(state, {testing::kAliceName, testing::kAlicePassword, "bench"})) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  const std::string token = current_access_token(state).value();

  // curl's run: the same page URLs in one invocation, so it reuses its connection.
  const std::string config_path = folders.dir.join("curl.conf");
  {
    std::ofstream config(config_path);
    config << "silent\nshow-error\nfail\ncacert = \"" << served.ca_path() << "\"\n";
    config << "header = \"Authorization: Bearer " << token << "\"\nheader = \"Accept: application/json\"\n";
    for (std::size_t offset = 0; offset < kItems; offset += 100) {
      std::string url = served.base_url() + "/v2/distribution/content?limit=100";
      if (offset) url += "&cursor=page-" + std::to_string(offset);
      config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
  }
  const auto run_curl = [&] {
    return bench::run_command(
        [&] { ::execlp("curl", "curl", "--config", config_path.c_str(), static_cast<char*>(nullptr)); });
  };

  const auto run_ours = [&] {
    Fetch fetch;
    QuietStderr quiet;
    fetch.rss_before = status_mib("VmRSS");
    reset_peak_rss();
    const double cpu_start = process_cpu_seconds();
    const double thread_start = thread_cpu_seconds();
    const auto start = Clock::now();
    {
      auto json = fetch_catalog_json(state);
      if (!json) std::exit(2);
      fetch.wall = std::chrono::duration<double>(Clock::now() - start).count();
      fetch.thread_cpu = thread_cpu_seconds() - thread_start;
      fetch.cpu = process_cpu_seconds() - cpu_start;
      fetch.bytes = json->size();
      fetch.peak = status_mib("VmHWM");
    }
    fetch.rss_after = status_mib("VmRSS");
    return fetch;
  };

  const double idle_rss = status_mib("VmRSS");
  for (int i = 0; i < 2; ++i) {  // warms the server's page cache, both connections and the allocators
    run_ours();
    run_curl();
  }
  std::printf("catalog: %zu items in %zu pages over loopback HTTPS, %d pairs, order alternating\n", kItems,
              kItems / 100, pairs);
  std::printf("  CPU: whole processes (ours: every thread; the fetching thread's alone in brackets)\n");
  std::printf("  pair   launcher s  CPU s (thread)   curl s  CPU s   wall ratio  CPU ratio"
              " | RSS before  peak (x answer)  after MiB\n");
  std::vector<double> ours, theirs, ratios, our_cpus, thread_cpus, their_cpus, cpu_ratios, peaks, after_deltas;
  std::size_t answer_bytes = 0;
  double first_before = 0, last_after = 0;
  for (int i = 0; i < pairs; ++i) {
    Fetch a;
    bench::Run b;
    if (i % 2 == 0) {
      a = run_ours();
      b = run_curl();
    } else {
      b = run_curl();
      a = run_ours();
    }
    if (i == 0) first_before = a.rss_before;
    last_after = a.rss_after;
    answer_bytes = a.bytes;
    const double answer_mib = static_cast<double>(a.bytes) / (1024.0 * 1024.0);
    const double peak_ratio = (a.peak - a.rss_before) / answer_mib;
    ours.push_back(a.wall);
    theirs.push_back(b.wall);
    ratios.push_back(a.wall / b.wall);
    our_cpus.push_back(a.cpu);
    thread_cpus.push_back(a.thread_cpu);
    their_cpus.push_back(b.cpu);
    cpu_ratios.push_back(a.cpu / b.cpu);
    peaks.push_back(peak_ratio);
    after_deltas.push_back(a.rss_after - a.rss_before);
    std::printf("  %4d   %6.3f     %5.3f (%5.3f)    %6.3f  %5.3f   %5.2f       %5.2f     | %6.1f      %6.1f (%4.2f)    %6.1f\n",
                i + 1, a.wall, a.cpu, a.thread_cpu, b.wall, b.cpu, a.wall / b.wall, a.cpu / b.cpu, a.rss_before, a.peak,
                peak_ratio, a.rss_after);
  }
  const auto lo = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  const auto hi = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  std::printf("  median %6.3f     %5.3f (%5.3f)    %6.3f  %5.3f   %5.2f       %5.2f\n", median(ours), median(our_cpus),
              median(thread_cpus), median(theirs), median(their_cpus), median(ratios), median(cpu_ratios));
  std::printf("  wall ratio range %.2f-%.2f, CPU ratio range %.2f-%.2f\n", lo(ratios), hi(ratios), lo(cpu_ratios),
              hi(cpu_ratios));
  std::printf("  memory: peak above the RSS before a fetch %.2f x the answer's %.1f MB (range %.2f-%.2f);"
              " RSS after a fetch minus before it %+.1f MiB (range %+.1f to %+.1f);\n"
              "          after the last fetch %+.1f MiB against before the first counted one, %+.1f against idle"
              " before the warm-up, over %d fetches\n",
              median(peaks), static_cast<double>(answer_bytes) / 1e6, lo(peaks), hi(peaks), median(after_deltas),
              lo(after_deltas), hi(after_deltas), last_after - first_before, last_after - idle_rss, pairs + 2);

  // The answer's text is written on a second thread while the next page is
  // fetched; what that costs alone, on this thread, from the same items.
  {
    QuietStderr quiet;
    auto items = fetch_catalog(state);
    if (!items) std::exit(2);
    const double cpu_start = thread_cpu_seconds();
    const std::size_t written = write_catalog_items_json(*items).size();
    const double write_cpu = thread_cpu_seconds() - cpu_start;
    if (written != answer_bytes) std::exit(3);
    std::printf("  the text is written on a second thread: %.3f s of CPU when written alone on one thread\n", write_cpu);
  }
  std::printf("  goal: median wall ratio <= 1.0, whole-process CPU <= 0.25 s, peak <= 1.3 x the answer,"
              " RSS after a fetch within 20 MiB of before it\n");
  return 0;
}
