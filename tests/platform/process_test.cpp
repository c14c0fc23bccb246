#include "platform/process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

using platform::ProcessWait;

TEST(ProcessWait, EndedRunningAndGone) {
  EXPECT_EQ(platform::wait_for_process_exit(0, std::chrono::milliseconds(10)), ProcessWait::ended);

  // A child that ends when told: still running at first, ended after.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char byte;
    (void)!::read(pipe_fds[0], &byte, 1);
    ::_exit(0);
  }
  const auto pid = static_cast<uint32_t>(child);
  EXPECT_EQ(platform::wait_for_process_exit(pid, std::chrono::milliseconds(20)), ProcessWait::still_running);
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  EXPECT_EQ(platform::wait_for_process_exit(pid, std::chrono::seconds(30)), ProcessWait::ended);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Reaped: no such process any more.
  EXPECT_EQ(platform::wait_for_process_exit(pid, std::chrono::milliseconds(10)), ProcessWait::ended);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(ProcessEnvironment, AddsTheVariableReplacingAnyCaseOfIt) {
  const std::vector<std::string> env = {"PATH=/bin", "korvelin_update_exit_helper=old", "HOME=/root"};
  EXPECT_EQ(platform::environment_with(env, "KORVELIN_UPDATE_EXIT_HELPER", "1:0.1.8"),
            (std::vector<std::string>{"PATH=/bin", "HOME=/root", "KORVELIN_UPDATE_EXIT_HELPER=1:0.1.8"}));
}

namespace fs = std::filesystem;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void age(const std::string& path, std::chrono::seconds by) {
  const timespec old{::time(nullptr) - by.count(), 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(PrivateFolder, LivesInTheUsersTemporaryFolder) {
  testing::TempDir dir;
  {
    testing::ScopedEnv tmpdir("TMPDIR", dir.path());
    EXPECT_EQ(platform::user_temporary_folder(), dir.path());
    auto folder = platform::make_private_folder("korvelin-update");
    ASSERT_TRUE(folder);
    EXPECT_EQ(fs::path(folder->path).parent_path(), dir.path());
    EXPECT_EQ(fs::status(folder->path).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // Unset, empty or relative: the platform's default.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>(""),
                                           std::optional<std::string>("relative/tmp")}) {
    testing::ScopedEnv tmpdir("TMPDIR", value);
    EXPECT_EQ(platform::user_temporary_folder(), "/tmp");
  }
}

// Only old folders of the exact pattern that this user owns go, with what is
// in them; links, young folders and other names stay.
TEST(PrivateFolder, SweepRemovesOnlyOldFoldersOfItsOwnPattern) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  testing::ScopedEnv tmpdir("TMPDIR", dir.path());
  const auto hour = std::chrono::seconds(3600);
  auto folder = [&](const std::string& name, bool old) {
    fs::create_directories(dir.join(name + "/inner"));
    dir.write(name + "/korvelin-launcher-installer.sh", "installer");
    dir.write(name + "/inner/file", "x");
    if (old) age(dir.join(name), 2 * hour);
  };
  folder("korvelin-update-Ab12Cd", true);   // a killed run's: goes
  folder("korvelin-update-young1", false);  // perhaps still installing: stays
  folder("korvelin-update-toolong1", true);
  folder("korvelin-updateXAb12Cd", true);
  folder("korvelin-update-ab.12c", true);
  folder("other-update-Ab12Cd", true);
  dir.write("korvelin-update-file12", "a file, not a folder");
  age(dir.join("korvelin-update-file12"), 2 * hour);
  // A link of the pattern to an old folder elsewhere: neither it nor its target goes.
  elsewhere.write("keep", "keep");
  age(elsewhere.path(), 2 * hour);
  fs::create_directory_symlink(elsewhere.path(), dir.join("korvelin-update-link12"));
  age(dir.join("korvelin-update-link12"), 2 * hour);

  EXPECT_EQ(platform::sweep_private_folders("korvelin-update", hour), 1);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"korvelin-update-ab.12c", "korvelin-update-file12", "korvelin-update-link12",
                                      "korvelin-update-toolong1", "korvelin-update-young1", "korvelin-updateXAb12Cd",
                                      "other-update-Ab12Cd"}));
  EXPECT_EQ(elsewhere.read("keep"), "keep");
  EXPECT_EQ(platform::sweep_private_folders("korvelin-update", hour), 0);
}

// Runs run_private_executable in a child that ends at once, as the launcher
// does, and collects the shell it started (adopted by this process). Answers
// the shell's exit code.
int run_as_launcher(const std::string& program, const std::vector<std::string>& arguments, const std::string* then_start) {
  EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t launcher = ::fork();
  if (launcher == 0) {
    const std::string bytes = program;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const bool started = platform::run_private_executable({data, bytes.size()}, "korvelin-update",
                                                          "korvelin-launcher-installer.sh", arguments, then_start)
                             .has_value();
    ::_exit(started ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(launcher, &status, 0), launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const pid_t shell = ::waitpid(-1, &status, 0);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_GT(shell, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The installer's folder is gone once it has ended, whatever its outcome; a
// successful run is followed by the program to start, a failed one is not.
// The paths come to the shell as arguments, quotes and spaces included.
TEST(PrivateExecutable, FolderIsRemovedAndTheNextProgramStartsAfterSuccessOnly) {
  testing::TempDir dir;
  fs::create_directories(dir.join("tmp it's"));
  testing::ScopedEnv tmpdir("TMPDIR", dir.join("tmp it's"));
  const std::string next = dir.join("next program");
  dir.write("next program", "#!/bin/sh\necho started >\"$KORVELIN_TEST_OUT.next\"\n");
  ::chmod(next.c_str(), 0700);
  testing::ScopedEnv out("KORVELIN_TEST_OUT", dir.join("out"));
  struct Case {
    int installer_exit;
    bool with_next;
    bool next_starts;
  };
  for (const Case c : {Case{0, true, true}, Case{4, true, false}, Case{0, false, false}}) {
    SCOPED_TRACE(c.installer_exit);
    fs::remove(dir.join("out"));
    fs::remove(dir.join("out.next"));
    const std::string installer = "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >\"$KORVELIN_TEST_OUT\"\nexit " +
                                  std::to_string(c.installer_exit) + "\n";
    const int code = run_as_launcher(installer, {"--prefix=/a b", "$(x)"}, c.with_next ? &next : nullptr);
    EXPECT_EQ(code, c.installer_exit);
    const std::string ran = dir.read("out");
    EXPECT_TRUE(ran.ends_with("/korvelin-launcher-installer.sh|--prefix=/a b|$(x)|")) << ran;
    EXPECT_EQ(names_in(dir.join("tmp it's")), std::vector<std::string>{});
    EXPECT_EQ(dir.read("out.next"), c.next_starts ? "started\n" : "");
  }
}

}  // namespace
}  // namespace korvelin
