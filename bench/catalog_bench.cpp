// The full catalog of 100,000 items over loopback HTTPS: our fetch (the real
// client, pager and normaliser, and the JSON the front end gets, as the
// catalog command makes it) against curl
// fetching the same 1000 pages from the same server in the same run: one
// curl process given every page URL, so it keeps one connection alive as
// ours does. Both sides are warmed up, then run in pairs whose order
// alternates; each pair's times, its ratio and the CPU time of both are
// printed, then the medians. Our CPU time is that of the fetching thread
// (the server runs in this process on threads of its own, so the process
// total would count it too); the answer's text is written on a second
// thread, whose work is measured once on its own at the end. curl's CPU
// time is its process's.
//
//   build/korvelin_catalog_bench [pairs]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "api/state/api_state.h"
#include "api/auth/sign_in.h"
#include "api/content/catalog.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "support/signin_fixture.h"

namespace {

using korvelin::bench::median;

using namespace korvelin;
using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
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

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  constexpr std::size_t kItems = 100000;

  testing::SignInWorld world;
  testing::ContentModel content({testing::auth_model_accounts(world.model)});
  content.set_catalog(testing::generated_catalog(kItems));
  content.install(*world.server);
  auto state = world.new_state();
  if (!auth_login(*state, {testing::kAliceName, testing::kAlicePassword, "bench"})) {
    std::fprintf(stderr, "sign-in failed\n");
    return 1;
  }
  const std::string token = current_access_token(*state).value();

  // curl's run: the same page URLs in one invocation, so it reuses its connection.
  const std::string ca_path = world.folders.dir.join("ca.pem");
  const std::string config_path = world.folders.dir.join("curl.conf");
  world.server->write_ca_pem(ca_path);
  {
    std::ofstream config(config_path);
    config << "silent\nshow-error\nfail\ncacert = \"" << ca_path << "\"\n";
    config << "header = \"Authorization: Bearer " << token << "\"\nheader = \"Accept: application/json\"\n";
    for (std::size_t offset = 0; offset < kItems; offset += 100) {
      std::string url = world.server->base_url() + "/v2/distribution/content?limit=100";
      if (offset) url += "&cursor=page-" + std::to_string(offset);
      config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
    }
  }
  // curl's wall time and its CPU time (user and system).
  const auto run_curl = [&](double& cpu) {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "--config", config_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
    cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return wall;
  };

  std::size_t answered_bytes = 0;
  const auto run_ours = [&](double& cpu) {
    QuietStderr quiet;
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    auto json = fetch_catalog_json(*state);
    if (!json) std::exit(2);
    answered_bytes = json->size();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = thread_cpu_seconds() - cpu_start;
    return wall;
  };

  double cpu = 0;
  for (int i = 0; i < 2; ++i) {  // warms the server's page cache, both connection pools and the allocators
    run_ours(cpu);
    run_curl(cpu);
  }
  std::vector<double> ours, theirs, ratios, our_cpus, their_cpus;
  std::printf("catalog: %d items in %d pages over loopback HTTPS, %d pairs, order alternating\n",
              static_cast<int>(kItems), static_cast<int>(kItems / 100), pairs);
  std::printf("  pair   launcher s (CPU s)   curl s (CPU s)   launcher/curl\n");
  for (int i = 0; i < pairs; ++i) {
    double our_cpu = 0, their_cpu = 0, our_wall = 0, their_wall = 0;
    if (i % 2 == 0) {
      our_wall = run_ours(our_cpu);
      their_wall = run_curl(their_cpu);
    } else {
      their_wall = run_curl(their_cpu);
      our_wall = run_ours(our_cpu);
    }
    ours.push_back(our_wall);
    theirs.push_back(their_wall);
    ratios.push_back(our_wall / their_wall);
    our_cpus.push_back(our_cpu);
    their_cpus.push_back(their_cpu);
    std::printf("  %4d   %6.3f (%5.3f)       %6.3f (%5.3f)    %5.2f\n", i + 1, our_wall, our_cpu, their_wall, their_cpu,
                our_wall / their_wall);
  }
  // The answer's text is written on a second thread while the next page is
  // fetched; what that costs alone, on this thread, from the same items.
  double write_cpu = 0;
  {
    QuietStderr quiet;
    auto items = fetch_catalog(*state);
    if (!items) std::exit(2);
    const double cpu_start = thread_cpu_seconds();
    const std::size_t written = write_catalog_items_json(*items).size();
    write_cpu = thread_cpu_seconds() - cpu_start;
    if (written != answered_bytes) std::exit(3);
  }
  std::set<uint64_t> connections;
  for (const auto& request : world.server->journal()) connections.insert(request.connection);
  std::printf("  median %6.3f (%5.3f)       %6.3f (%5.3f)    %5.2f   (ratio range %.2f-%.2f)\n", median(ours),
              median(our_cpus), median(theirs), median(their_cpus), median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  std::printf("  the text is written on a second thread: %.3f s of CPU when written alone on one thread\n", write_cpu);
  std::printf("  %zu bytes of front-end JSON; the server accepted %zu connections for %d runs of each side\n",
              answered_bytes, connections.size(), pairs + 2);
  std::printf("  goal: median ratio <= 1.3, CPU of the fetching thread < 0.35 s\n");
  return 0;
}
