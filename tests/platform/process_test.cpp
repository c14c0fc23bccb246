#include "platform/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvelin
