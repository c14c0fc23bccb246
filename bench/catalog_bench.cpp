// The full catalog of 100,000 items over loopback HTTPS: our fetch (the real
// client, pager and normaliser, and the JSON the front end gets) against curl
// fetching the same 1000 pages from the same server in the same run, over one
// kept-alive connection as ours. Prints both times, the ratio and the CPU
// time of our fetching thread (the server runs in this process on threads of
// its own, so the process total would count it too).
//
//   build/korvelin_catalog_bench [rounds]

#include <fcntl.h>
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

#include "api/state/api_state.h"
#include "api/auth/sign_in.h"
#include "api/content/catalog.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "support/signin_fixture.h"

namespace {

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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
  const auto run_curl = [&] {
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "--config", config_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "curl failed\n");
      std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  std::size_t answered_bytes = 0;
  const auto run_ours = [&](double& cpu) {
    QuietStderr quiet;
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    auto items = fetch_catalog(*state);
    if (!items || items->size() != kItems) std::exit(2);
    answered_bytes = write_catalog_items_json(*items).size();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    cpu = thread_cpu_seconds() - cpu_start;
    return wall;
  };

  double cpu = 0;
  run_ours(cpu);  // warms the server's page cache and both connection pools
  run_curl();
  std::vector<double> ours, theirs, cpus;
  for (int i = 0; i < rounds; ++i) {
    ours.push_back(run_ours(cpu));
    cpus.push_back(cpu);
    theirs.push_back(run_curl());
  }
  const double our_time = median(ours), curl_time = median(theirs);
  std::set<uint64_t> connections;
  for (const auto& request : world.server->journal()) connections.insert(request.connection);
  std::printf("catalog: %zu items in 1000 pages over loopback HTTPS, %zu bytes of front-end JSON, median of %d rounds\n",
              kItems, answered_bytes, rounds);
  std::printf("  launcher fetch+normalise+write: %8.3f s   (CPU of the fetching thread %.3f s)\n", our_time,
              median(cpus));
  std::printf("  curl, same pages, same server:  %8.3f s\n", curl_time);
  std::printf("  connections the server accepted: %zu (for %d runs of each)\n", connections.size(), rounds + 1);
  std::printf("  ratio launcher/curl:            %8.2f   (goal <= 1.5; CPU goal < 0.5 s)\n", our_time / curl_time);
  return 0;
}
