// The update on exit with real processes: a launcher stand-in of version A
// installed into a prefix by a real installer, the double offering a signed
// installer of version B, the launcher closed; its helper copy, or the
// launcher itself, installs B. The helper run on its own with requests it
// must refuse installs nothing.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
// exits 0 once its installer runs.
TEST_F(ExitRig, ClosingWithAReleaseFoundHandsItToTheHelper) {
  EXPECT_EQ(run_launcher({"KORVELIN_TEST_EXIT_STEPS=check,close"}), 0);
  // The helper and the installer it started, both adopted here.
  EXPECT_EQ(reap_adopted_children(), (std::vector<int>{0, 0}));
  EXPECT_EQ(version(), kNext);
  // The launcher's check, the helper's own check and its one download.
  EXPECT_EQ(feed_and_package_requests(), (std::pair{2, 1}));
  EXPECT_EQ(marker(), "\"" + kNext + "\"");
}

// A downloaded package at an exit request: the launcher installs it itself
// and its installer start ends it with 0; no helper.
TEST_F(ExitRig, ExitWithAReadyPackageInstallsInTheLauncher) {
  EXPECT_EQ(run_launcher({"KORVELIN_TEST_EXIT_STEPS=check,download,exit"}), 0);
  EXPECT_EQ(reap_adopted_children(), (std::vector<int>{0}));  // the installer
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
