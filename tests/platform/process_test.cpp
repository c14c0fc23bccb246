#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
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
  // Unset, empty, relative, or naming no folder: the platform's default.
  dir.write("a-file", "x");
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/tmp"),
        std::optional<std::string>(dir.join("missing")), std::optional<std::string>(dir.join("a-file"))}) {
    testing::ScopedEnv tmpdir("TMPDIR", value);
    EXPECT_EQ(platform::user_temporary_folder(), "/tmp") << value.value_or("(unset)");
  }
}

// Only old folders of the exact pattern that this user owns and no run holds
// go, with what is in them; links, young, locked and other users' folders
// and other names stay.
TEST(PrivateFolder, SweepRemovesOnlyOldFoldersOfItsOwnPattern) {
  testing::TempDir dir;
  testing::TempDir elsewhere;
  testing::ScopedEnv tmpdir("TMPDIR", dir.path());
  const auto rule = std::chrono::hours(1);
  const auto old = std::chrono::minutes(70);
  auto folder = [&](const std::string& name, std::chrono::seconds by) {
    fs::create_directories(dir.join(name + "/inner"));
    dir.write(name + "/korvelin-launcher-installer.sh", "installer");
    dir.write(name + "/inner/file", "x");
    age(dir.join(name), by);
  };
  folder("korvelin-update-Ab12Cd", old);                   // a killed run's: goes
  folder("korvelin-update-young1", std::chrono::minutes(50));  // perhaps still installing: stays
  folder("korvelin-update-toolong1", old);
  folder("korvelin-updateXAb12Cd", old);
  folder("korvelin-update-ab.12c", old);
  folder("other-update-Ab12Cd", old);
  folder("korvelin-update-other1", old);
  ASSERT_EQ(::chown(dir.join("korvelin-update-other1").c_str(), 4242, 4242), 0);  // another user's
  dir.write("korvelin-update-file12", "a file, not a folder");
  age(dir.join("korvelin-update-file12"), old);
  // A link of the pattern to an old folder elsewhere: neither it nor its target goes.
  elsewhere.write("keep", "keep");
  age(elsewhere.path(), old);
  fs::create_directory_symlink(elsewhere.path(), dir.join("korvelin-update-link12"));
  age(dir.join("korvelin-update-link12"), old);
  // A run that has lasted longer than the rule holds its folder's lock.
  auto held = platform::make_private_folder("korvelin-update");
  ASSERT_TRUE(held);
  age(held->path, old);

  EXPECT_EQ(platform::sweep_private_folders("korvelin-update", rule), 1);
  std::vector<std::string> expected = {"korvelin-update-ab.12c",  "korvelin-update-file12", "korvelin-update-link12",
                                       "korvelin-update-other1",  "korvelin-update-toolong1", "korvelin-update-young1",
                                       "korvelin-updateXAb12Cd", "other-update-Ab12Cd", fs::path(held->path).filename()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(elsewhere.read("keep"), "keep");
  // Once its run has ended, the old folder goes too.
  held->handle.reset();
  EXPECT_EQ(platform::sweep_private_folders("korvelin-update", rule), 1);
}

TEST(ProgramRun, ExitCodesAndSignalsAreReported) {
  struct Case {
    const char* script;
    bool exited;
    int code;
  };
  for (const Case c : {Case{"exit 0", true, 0}, Case{"exit 7", true, 7}, Case{"kill -KILL $$", false, SIGKILL}}) {
    auto end = platform::run_to_end("/bin/sh", {"-c", c.script});
    ASSERT_TRUE(end) << c.script;
    EXPECT_EQ(end->exited, c.exited) << c.script;
    EXPECT_EQ(end->code, c.code) << c.script;
    EXPECT_EQ(end->succeeded(), c.exited && c.code == 0) << c.script;
  }
  EXPECT_FALSE(platform::run_to_end("/nonexistent/program", {}));
}

// The program to start after this process waits for its end: it runs once
// the launcher that asked is gone (reaped), not while it still runs. The
// path comes to the shell as an argument, quotes and spaces included.
TEST(ProgramRun, TheNextProgramStartsOnceThisProcessHasEnded) {
  testing::TempDir dir;
  const std::string next = dir.join("next program's");
  dir.write("next program's",
            "#!/bin/sh\n"
            "if kill -0 \"$KORVELIN_TEST_LAUNCHER\" 2>/dev/null; then echo running; else echo ended; fi "
            ">\"$KORVELIN_TEST_OUT\"\n");
  ::chmod(next.c_str(), 0700);
  testing::ScopedEnv out("KORVELIN_TEST_OUT", dir.join("out"));
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  int asked_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_EQ(::pipe(asked_fds), 0);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    ::setenv("KORVELIN_TEST_LAUNCHER", std::to_string(::getpid()).c_str(), 1);
    const bool asked = platform::start_when_this_process_ends(next).has_value();
    (void)!::write(asked_fds[1], "x", 1);
    // Runs on until told to end.
    char byte;
    (void)!::read(pipe_fds[0], &byte, 1);
    ::_exit(asked ? 0 : 1);
  }
  char byte;
  ASSERT_EQ(::read(asked_fds[0], &byte, 1), 1);
  // A while of the launcher still running: nothing starts meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(dir.read("out"), "");
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  int status = 0;
  EXPECT_EQ(::waitpid(launcher, &status, 0), launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const pid_t shell = ::waitpid(-1, &status, 0);  // the waiting shell, adopted here
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_GT(shell, 0);
  EXPECT_EQ(dir.read("out"), "ended\n");
  for (int fd : {pipe_fds[0], pipe_fds[1], asked_fds[0], asked_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace korvelin
