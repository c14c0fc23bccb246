// The whole self-update with real processes: a self-extracting installer of
// version A installed into a prefix, the launcher stand-in started from
// there, and the double offering a signed installer of version B.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/base64.h"
#include "sim/minisign_tool.h"
#include "sim/release_routes.h"
#include "support/installer_fixture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::installer_folders;
using testing::run_and_wait;

TEST(UpdateEndToEnd, CheckDownloadInstallReplacesThePrefix) {
  testing::TempDir dir;
  const std::string installer_a = testing::make_installer(dir, "0.1.7", KORVELIN_UPDATE_DRIVER, KORVELIN_CPACK);
  const std::string installer_b = testing::make_installer(dir, "0.1.8", KORVELIN_UPDATE_DRIVER, KORVELIN_CPACK);
  const std::string prefix = testing::install_into(dir, installer_a, "prefix");
  ASSERT_EQ(dir.read("prefix/share/korvelin-launcher/version.txt"), "0.1.7");

  auto key = testing::make_minisign_key(dir.path(), "release");
  ASSERT_TRUE(key);
  auto server = std::move(*testing::ApiDouble::start());
  testing::ReleaseRoutes routes("https://api.korvelin.test");
  routes.install(*server);
  ASSERT_TRUE(server->write_ca_pem(dir.join("ca.pem")));
  const std::string package = dir.read("out/installer-0.1.8.sh");
  const std::vector<std::string> launcher = {prefix + "/bin/korvelin-launcher", dir.join("ca.pem"),
                                             std::to_string(server->port()), testing::minisign_key_setting(*key)};

  // A package whose signature does not match is refused before anything is written.
  dir.write("other", "not the package");
  routes.offer(testing::OfferedRelease{"0.1.8", package, *testing::minisign_sign(*key, dir.join("other")), {}});
  const auto folders_before = installer_folders();
  EXPECT_EQ(run_and_wait(launcher), 3);
  EXPECT_EQ(testing::installer_folders_holding(folders_before, package), std::vector<std::string>{});
  EXPECT_EQ(dir.read("prefix/share/korvelin-launcher/version.txt"), "0.1.7");

  // The signed package: the launcher ends with 0 once its installer runs; the
  // installer, orphaned by then, is reaped here.
  routes.offer(testing::OfferedRelease{"0.1.8", package, *testing::minisign_sign(*key, installer_b), {}});
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  EXPECT_EQ(run_and_wait(launcher), 0);
  int status = 0;
  const pid_t installer = ::waitpid(-1, &status, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_GT(installer, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dir.read("prefix/share/korvelin-launcher/version.txt"), "0.1.8");

  // The installer was written into a private folder of its own.
  const auto added = testing::installer_folders_holding(folders_before, package);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(fs::status(added[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& folder : added) fs::remove_all(folder);
}

}  // namespace
}  // namespace korvelin
