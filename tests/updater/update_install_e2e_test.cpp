// The whole self-update from the window with real processes: a
// self-extracting installer of this version installed into a prefix, the
// launcher stand-in started from there, and the double offering a signed
// installer of the next version. The installer removes its folder and starts
// the installed launcher again, which then runs the new version.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/base64.h"
#include "sim/minisign_tool.h"
#include "sim/release_routes.h"
#include "support/installer_fixture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::reap_adopted_children;
using testing::run_and_wait;

TEST(UpdateEndToEnd, InstallFromTheWindowReplacesThePrefixAndStartsTheNewVersion) {
  testing::TempDir dir;
  const std::string current = KORVELIN_BUILD_VERSION;
  const std::string next = KORVELIN_NEXT_VERSION;
  const std::string installer_a = testing::make_installer(dir, current, KORVELIN_UPDATE_DRIVER, KORVELIN_CPACK);
  const std::string installer_b = testing::make_installer(dir, next, KORVELIN_UPDATE_DRIVER_NEXT, KORVELIN_CPACK);
  const std::string prefix = testing::install_into(dir, installer_a, "prefix");
  ASSERT_EQ(testing::installed_version(dir, "prefix"), current);

  auto key = testing::make_minisign_key(dir.path(), "release");
  ASSERT_TRUE(key);
  auto server = std::move(*testing::ApiDouble::start());
  testing::ReleaseRoutes routes("https://api.korvelin.test");
  routes.install(*server);
  ASSERT_TRUE(server->write_ca_pem(dir.join("ca.pem")));
  const std::string package = dir.read("out/installer-" + next + ".sh");
  // The launcher's temporary folder is this test's own, so what stays in it is this run's.
  fs::create_directories(dir.join("tmp"));
  const std::vector<std::string> environment = {
      "KORVELIN_TEST_DOUBLE_CA=" + dir.join("ca.pem"), "KORVELIN_TEST_DOUBLE_PORT=" + std::to_string(server->port()),
      "KORVELIN_TEST_UPDATE_KEY=" + testing::minisign_key_setting(*key), "KORVELIN_TEST_REPORT=" + dir.join("report"),
      "TMPDIR=" + dir.join("tmp")};
  const std::vector<std::string> launcher = {prefix + "/bin/korvelin-launcher"};

  // Refused before anything is written: a signature over other bytes, and the
  // package's own signature made for another release (a rollback offered
  // under the next version's text).
  dir.write("other", "not the package");
  for (const auto& signature : {*testing::minisign_sign_release(*key, dir.join("other"), next),
                                *testing::minisign_sign_release(*key, installer_b, current)}) {
    routes.offer(testing::OfferedRelease{next, package, signature, {}});
    EXPECT_EQ(run_and_wait(launcher, environment), 3);
    EXPECT_TRUE(fs::is_empty(dir.join("tmp")));
    EXPECT_EQ(testing::installed_version(dir, "prefix"), current);
  }

  // The signed package: the launcher ends with 0 once its installer runs.
  // The installer's shell, orphaned by then and adopted here, removes its
  // folder and becomes the installed launcher, which now runs the next
  // version: the double offers it nothing, and it reports so.
  routes.offer(testing::OfferedRelease{next, package, *testing::minisign_sign_release(*key, installer_b, next), {}});
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  EXPECT_EQ(run_and_wait(launcher, environment), 0);
  const std::vector<int> adopted = reap_adopted_children();
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_EQ(adopted, std::vector<int>{0});
  EXPECT_EQ(testing::installed_version(dir, "prefix"), next);
  EXPECT_EQ(dir.read("report"), next + " up_to_date\n");
  EXPECT_TRUE(fs::is_empty(dir.join("tmp")));
}

}  // namespace
}  // namespace korvelin
