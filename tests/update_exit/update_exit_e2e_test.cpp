// The update on exit with real processes: a launcher stand-in of version A
// installed into a prefix by a real installer, the double offering a signed
// installer of version B, the launcher closed; its helper copy, or the
// launcher itself, installs B. The helper run on its own with requests it
// must refuse installs nothing.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "config/app_config.h"
#include "sim/minisign_tool.h"
#include "sim/release_routes.h"
#include "support/installer_fixture.h"
#include "support/temp_dir.h"
#include "update_exit/exit_attempt_marker.h"
#include "update_exit/exit_update.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::reap_adopted_children;
using namespace std::chrono_literals;

const std::string kCurrent = KORVELIN_BUILD_VERSION;
const std::string kNext = KORVELIN_NEXT_VERSION;

std::string production_host() { return std::string(production_api_origin()).substr(std::string("https://").size()); }

class ExitRig : public ::testing::Test {
 protected:
  // The two installers and the signature of B are made once for all tests.
  struct Packages {
    testing::TempDir dir;
    std::string installer_a;
    std::string package_b;
    std::string signature_b;
    std::string key_setting;
  };
  static inline std::unique_ptr<Packages> packages_;

  static void SetUpTestSuite() {
    packages_ = std::make_unique<Packages>();
    auto& p = *packages_;
    p.installer_a = testing::make_installer(p.dir, kCurrent, KORVELIN_EXIT_DRIVER, KORVELIN_CPACK);
    const std::string b = testing::make_installer(p.dir, kNext, KORVELIN_EXIT_DRIVER, KORVELIN_CPACK);
    p.package_b = p.dir.read("out/installer-" + kNext + ".sh");
    auto key = testing::make_minisign_key(p.dir.path(), "release");
    ASSERT_TRUE(key);
    p.signature_b = testing::minisign_sign_release(*key, b, kNext).value_or("");
    p.key_setting = testing::minisign_key_setting(*key);
  }
  static void TearDownTestSuite() { packages_.reset(); }

  void SetUp() override {
    ASSERT_FALSE(packages_->signature_b.empty());
    launcher_ = testing::install_into(dir_, packages_->installer_a, "prefix") + "/bin/korvelin-launcher";
    ASSERT_EQ(version(), kCurrent);
    testing::ApiDoubleOptions server_options;
    server_options.host_names = {"localhost", production_host()};
    auto server = testing::ApiDouble::start(server_options);
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    routes_.install(*server_);
    ASSERT_TRUE(server_->write_ca_pem(dir_.join("ca.pem")));
    routes_.offer(testing::OfferedRelease{kNext, packages_->package_b, packages_->signature_b, {}});
    fs::create_directories(dir_.join("data"));
    fs::create_directories(dir_.join("zel"));
    fs::create_directories(dir_.join("tmp"));
    environment_ = {"KORVELIN_TEST_DOUBLE_CA=" + dir_.join("ca.pem"),
                    "KORVELIN_TEST_DOUBLE_PORT=" + std::to_string(server_->port()),
                    "KORVELIN_TEST_UPDATE_KEY=" + packages_->key_setting,
                    "XDG_DATA_HOME=" + dir_.join("data"),
                    "KORVELIN_ZEL_ROOT=" + dir_.join("zel"),
                    "TMPDIR=" + dir_.join("tmp")};
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  // The installers have ended once reaped, and removed the folders they ran
  // from: the launchers' temporary folder is this test's own.
  void TearDown() override {
    reap_adopted_children();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(fs::is_empty(dir_.join("tmp")));
  }

  int run_launcher(std::vector<std::string> extra) {
    auto environment = environment_;
    environment.insert(environment.end(), extra.begin(), extra.end());
    return testing::run_and_wait({launcher_}, environment);
  }

  std::string version() const { return testing::installed_version(dir_, "prefix"); }

  // The requests of the release feed and of the package.
  std::pair<int, int> feed_and_package_requests() const {
    int feed = 0;
    int package = 0;
    for (const auto& request : server_->journal()) {
      if (request.path.starts_with(testing::kReleaseFeedPrefix)) ++feed;
      if (request.path == testing::kReleasePackagePath) ++package;
    }
    return {feed, package};
  }

  std::string marker() const { return dir_.read("data/com.korvelin.launcher/auto-update-exit-attempt.json"); }

  testing::TempDir dir_;
  std::string launcher_;
  std::unique_ptr<testing::ApiDouble> server_;
  testing::ReleaseRoutes routes_{std::string(production_api_origin())};
  std::vector<std::string> environment_;
};

// The window closed with a release found: the launcher starts its helper
// copy and exits 0; the helper waits for it, checks again, installs B and
// exits 0 once B is in place.
TEST_F(ExitRig, ClosingWithAReleaseFoundHandsItToTheHelper) {
  EXPECT_EQ(run_launcher({"KORVELIN_TEST_EXIT_STEPS=check,close"}), 0);
  // The helper, adopted here; it waited for its installer itself.
  EXPECT_EQ(reap_adopted_children(), (std::vector<int>{0}));
  EXPECT_EQ(version(), kNext);
  // The launcher's check, the helper's own check and its one download.
  EXPECT_EQ(feed_and_package_requests(), (std::pair{2, 1}));
  EXPECT_EQ(marker(), "\"" + kNext + "\"");
}

// A downloaded package at an exit request: the launcher installs it itself
// and ends with 0 once B is in place; no helper, nothing left running.
TEST_F(ExitRig, ExitWithAReadyPackageInstallsInTheLauncher) {
  EXPECT_EQ(run_launcher({"KORVELIN_TEST_EXIT_STEPS=check,download,exit"}), 0);
  EXPECT_EQ(reap_adopted_children(), std::vector<int>{});
  EXPECT_EQ(version(), kNext);
  EXPECT_EQ(feed_and_package_requests(), (std::pair{1, 1}));
  EXPECT_EQ(marker(), "\"" + kNext + "\"");
}

// The same version already tried on an exit: the launcher exits 0 and
// starts nothing.
TEST_F(ExitRig, AVersionTriedBeforeIsNotHandedOverAgain) {
  fs::create_directories(dir_.join("data/com.korvelin.launcher"));
  dir_.write("data/com.korvelin.launcher/auto-update-exit-attempt.json", "\"" + kNext + "\"");
  EXPECT_EQ(run_launcher({"KORVELIN_TEST_EXIT_STEPS=check,close"}), 0);
  EXPECT_EQ(reap_adopted_children(), std::vector<int>{});
  EXPECT_EQ(version(), kCurrent);
  EXPECT_EQ(feed_and_package_requests(), (std::pair{1, 0}));
}

// Updates killed at random instants, everything of them at once (the
// launcher and the installer it runs share a process group): the install is
// the old release or the new one, whole, after every kill. A third of the
// instants fall anywhere in the update (check, download, verification,
// install), a third while the release is being installed, and a third in
// the install's last part, where it is synced and switched in. The
// next update from there installs the new release; its start has swept what
// the killed ones left once that is older than the age rule, and only that.
TEST_F(ExitRig, AnUpdateKilledAtAnyInstantLeavesTheOldOrTheNewReleaseWhole) {
  using Clock = std::chrono::steady_clock;
  const std::string tree_a = packages_->dir.join("tree-" + kCurrent);
  const std::string tree_b = packages_->dir.join("tree-" + kNext);
  const auto release_a = testing::tree_of(tree_a);
  const auto release_b = testing::tree_of(tree_b);
  const std::string prefix = dir_.join("prefix");
  const std::string marker_file = dir_.join("data/com.korvelin.launcher/auto-update-exit-attempt.json");
  const std::vector<std::string> update = {"KORVELIN_TEST_EXIT_STEPS=check,download,exit"};
  // What updates leave beside the prefix and in the temporary folder.
  const auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& name : testing::names_in(dir_.path())) {
      if (name.starts_with(".prefix.update-")) found.push_back(dir_.join(name));
    }
    for (const auto& name : testing::names_in(dir_.join("tmp"))) found.push_back(dir_.join("tmp/" + name));
    return found;
  };
  const auto staging_started = [&] {
    for (const auto& name : testing::names_in(dir_.path())) {
      if (name.starts_with(".prefix.update-")) return true;
    }
    return false;
  };
  const auto start_update = [&] {
    fs::remove(marker_file);  // each update is a first attempt of its version
    auto environment = environment_;
    environment.insert(environment.end(), update.begin(), update.end());
    return testing::start_program({launcher_}, environment, true);
  };

  // One whole update measures the instants to choose from.
  auto begun = Clock::now();
  pid_t pid = start_update();
  ASSERT_GT(pid, 0);
  std::optional<Clock::time_point> installing;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (!installing && staging_started()) installing = Clock::now();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto whole = Clock::now() - begun;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(installing) << "the update never made its staging folder";
  const auto install_part = Clock::now() - *installing;
  ASSERT_EQ(testing::tree_difference(testing::tree_of(prefix), release_b), "");

  // Leftovers of an earlier day: an old one goes at the next start, a young one stays.
  for (const auto& [name, age] : {std::pair{std::string(".prefix.update-Zz99Zz"), std::chrono::minutes(70)},
                                  std::pair{std::string(".prefix.update-Yy88Yy"), std::chrono::minutes(50)}}) {
    fs::create_directories(dir_.join(name + "/bin"));
    dir_.write(name + "/bin/korvelin-launcher", "half");
    ASSERT_TRUE(testing::make_older_than(dir_.join(name), age));
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int old_release = 0;
  int new_release = 0;
  for (int round = 0; round < 24; ++round) {
    // Every round starts from the old release.
    fs::remove_all(prefix);
    testing::install_into(dir_, packages_->installer_a, "prefix");
    ASSERT_EQ(testing::tree_difference(testing::tree_of(prefix), release_a), "");
    const bool during_install = round % 3 != 0;
    const double from_share = round % 3 == 2 ? 0.7 : 0.0;
    const auto span = during_install ? install_part : whole;
    const auto delay = std::chrono::duration_cast<Clock::duration>(
        span * std::uniform_real_distribution<double>(from_share, 1.05)(random));
    pid = start_update();
    ASSERT_GT(pid, 0);
    auto from = Clock::now();
    if (during_install) {
      while (!staging_started() && ::waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      from = Clock::now();
    }
    std::this_thread::sleep_until(from + delay);
    ::killpg(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    reap_adopted_children();

    const auto now = testing::tree_of(prefix);
    EXPECT_TRUE(now == release_a || now == release_b)
        << "round " << round << ": killed " << std::chrono::duration<double>(delay).count() << " s after "
        << (during_install ? "the staging folder appeared" : "the start")
        << "; differs from the old release at " << testing::tree_difference(now, release_a)
        << ", from the new one at " << testing::tree_difference(now, release_b);
    old_release += now == release_a ? 1 : 0;
    new_release += now == release_b ? 1 : 0;

    // What the killed update left is past the age rule at the next start.
    for (const auto& path : leftovers()) {
      if (!path.ends_with("Yy88Yy")) {
        ASSERT_TRUE(testing::make_older_than(path, std::chrono::minutes(70)));
      }
    }
    pid = start_update();
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    EXPECT_EQ(testing::tree_difference(testing::tree_of(prefix), release_b), "") << "round " << round;
    EXPECT_EQ(leftovers(), std::vector<std::string>{dir_.join(".prefix.update-Yy88Yy")}) << "round " << round;
  }
  std::printf("[kills] %d rounds (seed %u): %d left the old release, %d the new one (a whole update took %.3f s, "
              "its install %.3f s)\n",
              24, seed, old_release, new_release, std::chrono::duration<double>(whole).count(),
              std::chrono::duration<double>(install_part).count());
  fs::remove_all(dir_.join(".prefix.update-Yy88Yy"));
}

// The helper started on its own: requests it must refuse end it with 1,
// install nothing, and the first two make no request at all.
TEST_F(ExitRig, HelperRefusesWhatItCannotTrust) {
  struct Case {
    const char* name;
    std::string request;
    std::pair<int, int> requests;
  };
  const Case cases[] = {
      {"malformed request", "no separator", {0, 0}},
      {"malformed parent id", "-1:" + kNext, {0, 0}},
      // This test process outlives the helper's wait.
      {"parent still running", std::to_string(::getpid()) + ":" + kNext, {0, 0}},
      {"version no longer offered", "0:" + kNext + "-other", {1, 0}},
  };
  for (const auto& c : cases) {
    server_->clear_journal();
    EXPECT_EQ(run_launcher({std::string(kUpdateExitHelperVariable) + "=" + c.request,
                            "KORVELIN_TEST_PARENT_WAIT_MS=200"}),
              1)
        << c.name;
    EXPECT_EQ(feed_and_package_requests(), c.requests) << c.name;
    EXPECT_EQ(reap_adopted_children(), std::vector<int>{}) << c.name;
    EXPECT_EQ(version(), kCurrent) << c.name;
  }
  EXPECT_EQ(marker(), "");  // the helper never touches the marker
}

}  // namespace
}  // namespace korvelin
