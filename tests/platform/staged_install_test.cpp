// The install switched in one step: a stand-in installer (a shell script that
// copies a release tree into its prefix) run against a real install folder,
// ending well or in every way an installer ends badly, with the obstacles a
// real machine puts in its way; and the sweep of what a killed install left.

#include "platform/staged_install.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "platform/process.h"
#include "support/file_obstacles.h"
#include "support/installer_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;

using testing::names_in;
using testing::tree_of;

void write_tree(const testing::TempDir& dir, const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [path, content] : files) {
    fs::create_directories(fs::path(dir.join(root + "/" + path)).parent_path());
    dir.write(root + "/" + path, content);
  }
}

enum class Obstacle { none, tiny_temporary_folder, noexec_temporary_folder, read_only_parent, full_parent };

struct Row {
  const char* name;
  std::string installer;  // what the stand-in does; $release and $prefix are set
  Obstacle obstacle = Obstacle::none;
  bool installs = false;
  bool extra_old_folder = false;  // the old install holds a folder the release has not
  bool no_shell = false;
};

// One install: 0 when every check holds, else the number of the first that failed.
int run_row(const testing::TempDir& dir, const Row& row) {
  const std::string parent = dir.join("parent");
  const std::string install = parent + "/app";
  const std::string temporary = dir.join("tmp");
  switch (row.obstacle) {
    case Obstacle::tiny_temporary_folder:
      if (!testing::mount_small_tmpfs(temporary, 16 * 1024)) return testing::kObstacleUnavailable;
      break;
    case Obstacle::noexec_temporary_folder:
      if (!testing::mount_small_tmpfs(temporary, 1024 * 1024, MS_NOEXEC)) return testing::kObstacleUnavailable;
      break;
    case Obstacle::full_parent:
      if (!testing::mount_small_tmpfs(parent, 256 * 1024)) return testing::kObstacleUnavailable;
      break;
    default: break;
  }
  const std::map<std::string, std::string> old_tree = {{"bin/prog", "old program"}, {"share/app/version", "1"}};
  std::map<std::string, std::string> new_tree = {
      {"bin/prog", "new program"}, {"share/app/version", "2"}, {"share/app/extra/notes", "3"}};
  if (row.obstacle == Obstacle::full_parent) new_tree["share/app/big"] = std::string(512 * 1024, 'b');
  write_tree(dir, "release", new_tree);
  write_tree(dir, "parent/app", old_tree);
  if (row.extra_old_folder) fs::create_directories(install + "/lib");
  const auto old_listing = tree_of(install);
  ::chmod(install.c_str(), 0751);
  if (row.obstacle == Obstacle::read_only_parent && !testing::make_read_only(parent)) {
    return testing::kObstacleUnavailable;
  }

  // Padded so that a tiny temporary folder cannot hold it.
  const std::string script = "#!/bin/sh\n# " + std::string(32 * 1024, 'p') + "\nrelease='" + dir.join("release") +
                             "'\nfor a in \"$@\"; do case $a in --prefix=*) prefix=${a#--prefix=};; esac; done\n" +
                             row.installer + "\n";
  platform::StagedInstall how;
  how.install_folder = install;
  how.required_file = "bin/prog";
  how.installer_folder_prefix = "korvelin-update";
  how.installer_file_name = "installer.sh";
  how.installer_arguments = [](const std::string& prefix) { return std::vector<std::string>{"--prefix=" + prefix}; };
  if (row.no_shell) how.shell = dir.join("no-shell-here");
  const auto* bytes = reinterpret_cast<const uint8_t*>(script.data());
  const auto installed = platform::install_staged({bytes, script.size()}, how);

  if (installed.has_value() != row.installs) {
    std::fprintf(stderr, "%s: %s\n", row.name, installed ? "installed" : installed.error().c_str());
    return 10;
  }
  if (tree_of(install) != (row.installs ? tree_of(dir.join("release")) : old_listing)) return 11;
  // Nothing of the install is left beside it or in the temporary folder.
  if (names_in(parent) != std::vector<std::string>{"app"}) return 12;
  if (!names_in(temporary).empty()) return 13;
  struct stat st {};
  if (::stat(install.c_str(), &st) != 0 || (st.st_mode & 07777) != 0751) return 14;
  return 0;
}

TEST(StagedInstall, TheInstallIsTheOldOrTheNewReleaseAndNothingIsLeftBehind) {
  const std::string copy = "cp -R \"$release/.\" \"$prefix\" 2>/dev/null";
  const Row rows[] = {
      {"installs", copy, Obstacle::none, true},
      {"exits with an error", "exit 3"},
      {"killed", "kill -KILL $$"},
      {"writes half, then fails", "cp \"$release/bin/prog\" \"$prefix/\" && exit 1"},
      {"ends well having installed nothing", "exit 0"},
      {"the install holds a folder the release has not (a shared prefix)", copy, Obstacle::none, false, true},
      {"no shell to run it", copy, Obstacle::none, false, false, true},
      {"the temporary folder cannot hold the installer", copy, Obstacle::tiny_temporary_folder},
      {"the temporary folder is mounted noexec", copy, Obstacle::noexec_temporary_folder, true},
      {"the install's folder is read-only", copy, Obstacle::read_only_parent},
      {"the disk fills up while installing", copy, Obstacle::full_parent},
  };
  int skipped = 0;
  for (const Row& row : rows) {
    testing::TempDir dir;
    fs::create_directories(dir.join("parent"));
    fs::create_directories(dir.join("tmp"));
    testing::ScopedEnv tmpdir("TMPDIR", dir.join("tmp"));
    const int code =
        testing::run_in_child_mounting_if(row.obstacle != Obstacle::none, [&] { return run_row(dir, row); });
    if (code == testing::kObstacleUnavailable) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(code, 0) << row.name;
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " rows need mounts, which are not allowed here";
}

// Only this install's staging and old folders go, once old, not locked,
// this user's and not links; another install's beside it never.
TEST(StagedInstall, SweepTakesOnlyThisInstallsOldLeftovers) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  const std::string parent = dir.join("parent");
  fs::create_directories(parent + "/app/bin");
  const auto old = std::chrono::minutes(70);
  auto leftover = [&](const std::string& name, std::chrono::minutes by) {
    // A whole release tree, deeper than an installer's folder.
    fs::create_directories(parent + "/" + name + "/share/a/b/c/d/e");
    dir.write("parent/" + name + "/share/a/b/c/d/e/file", "x");
    ASSERT_TRUE(testing::make_older_than(parent + "/" + name, by));
  };
  leftover(".app.update-Ab12Cd", old);                     // a killed install's: goes
  leftover(".app.update-young1", std::chrono::minutes(50));  // perhaps still installing: stays
  leftover(".other.update-Ab12Cd", old);                   // another install's: stays
  leftover(".app.update-toolong1", old);
  leftover(".app.updateXAb12Cd", old);
  leftover(".app.update-other1", old);
  ASSERT_EQ(::chown((parent + "/.app.update-other1").c_str(), 4242, 4242), 0);  // another user's
  elsewhere.write("keep", "keep");
  ASSERT_TRUE(testing::make_older_than(elsewhere.path(), old));
  fs::create_directory_symlink(elsewhere.path(), parent + "/.app.update-link12");
  ASSERT_TRUE(testing::make_older_than(parent + "/.app.update-link12", old));
  auto parent_handle = platform::open_folder_path(parent, platform::FolderWalk::existing);
  ASSERT_TRUE(parent_handle);
  // An install that has run longer than the rule holds its folder's lock.
  auto running = platform::make_private_folder_at(*parent_handle, parent, ".app.update");
  ASSERT_TRUE(running);
  ASSERT_TRUE(testing::make_older_than(running->path, old));

  EXPECT_EQ(platform::sweep_install_leftovers(parent + "/app", std::chrono::hours(1)), 1);
  std::vector<std::string> expected = {".app.update-link12", ".app.update-other1", ".app.update-toolong1",
                                       ".app.update-young1", ".app.updateXAb12Cd", ".other.update-Ab12Cd", "app",
                                       fs::path(running->path).filename().string()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(parent), expected);
  EXPECT_EQ(elsewhere.read("keep"), "keep");
  running->handle.reset();
  EXPECT_EQ(platform::sweep_install_leftovers(parent + "/app", std::chrono::hours(1)), 1);
}

}  // namespace
}  // namespace korvelin
