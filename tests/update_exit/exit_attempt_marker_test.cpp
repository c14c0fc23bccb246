/*
 * Pins down how the marker file remembers the last version tried on exit, and what happens when it
 * cannot be used. Each test calls record_update_exit_attempt on an "app" folder inside its own
 * temporary folder, then compares the answer and, where it matters, the exact bytes left in the
 * file. An error must leave the existing content as it was.
 */
#include "update_exit/exit_attempt_marker.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvelin {
namespace {

using testing::TempDir;

// A missing file also reads as empty, so an empty result does not prove that the marker exists.
std::string marker(const TempDir& dir) { return dir.read("app/auto-update-exit-attempt.json"); }

TEST(ExitAttemptMarker, CreatesTheFolderAndRecordsTheFirstVersion) {
  TempDir dir;
  auto answer = record_update_exit_attempt(dir.join("app"), "0.1.8");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, ExitAttempt::first_try);
  EXPECT_EQ(marker(dir), "\"0.1.8\"");
  // The same version again: declined, and the file is not written.
  answer = record_update_exit_attempt(dir.join("app"), "0.1.8");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, ExitAttempt::already_tried);
}

TEST(ExitAttemptMarker, ReadsWhatItFindsAsTheRulesSay) {
  struct Case {
    const char* content;
    std::optional<ExitAttempt> answer;  // none: an error, file unchanged
    const char* after;                  // nullptr: unchanged
  };
  // An empty file counts as no record, but one with only blanks is an error. Otherwise the content
  // must be a single JSON string, with JSON whitespace allowed around it. A bare version, a
  // number, trailing text, a byte order mark and invalid UTF-8 (C3 must be followed by a
  // continuation byte, which 28 is not) are refused.
  const Case cases[] = {
      {"", ExitAttempt::first_try, "\"0.1.8\""},
      {"\"0.1.8\"", ExitAttempt::already_tried, nullptr},
      {" \t\r\n\"0.1.8\"\n ", ExitAttempt::already_tried, nullptr},
      {"\"0.1.7\"", ExitAttempt::first_try, "\"0.1.8\""},
      {"\"0.1.9\"", ExitAttempt::first_try, "\"0.1.8\""},  // older than recorded still counts as new
      {"\"0.1.8 \"", ExitAttempt::first_try, "\"0.1.8\""},  // exact comparison, no trimming
      {"  ", std::nullopt, nullptr},
      {"0.1.8", std::nullopt, nullptr},
      {"18", std::nullopt, nullptr},
      {"\"0.1.8\"x", std::nullopt, nullptr},
      {"\"0.1.8\" \"0.1.8\"", std::nullopt, nullptr},
      {"\xEF\xBB\xBF\"0.1.8\"", std::nullopt, nullptr},
      {"\"\xC3\x28\"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.join("app").c_str(), 0700), 0);
    dir.write("app/auto-update-exit-attempt.json", c.content);
    auto answer = record_update_exit_attempt(dir.join("app"), "0.1.8");
    if (c.answer) {
      ASSERT_TRUE(answer) << c.content << ": " << answer.error();
      EXPECT_EQ(*answer, *c.answer) << c.content;
    } else {
      EXPECT_FALSE(answer) << c.content;
    }
    // Checked after errors as well: with no expected text, the file must still hold the bytes
    // written above.
    EXPECT_EQ(marker(dir), c.after ? std::string(c.after) : std::string(c.content)) << c.content;
  }
}

TEST(ExitAttemptMarker, EscapedVersionsMatchThemselves) {
  TempDir dir;
  const std::string version = "1.0.0-\"odd\"\\path\x01\xC3\xA9";
  ASSERT_EQ(record_update_exit_attempt(dir.join("app"), version).value(), ExitAttempt::first_try);
  EXPECT_EQ(marker(dir), "\"1.0.0-\\\"odd\\\"\\\\path\\u0001\xC3\xA9\"");
  EXPECT_EQ(record_update_exit_attempt(dir.join("app"), version).value(), ExitAttempt::already_tried);
}

TEST(ExitAttemptMarker, AHeldLockFailsAtOnceAndChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(record_update_exit_attempt(dir.join("app"), "0.1.7"));
  // The child reports through ready that it holds the lock, and keeps it until a byte arrives on
  // release. Without the first pipe the parent could run before the lock is taken.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never runs the TempDir destructor, which would delete
  // the folder the parent is still using.
  if (child == 0) {
    // Opened after the fork, so the lock belongs to the child's own open file description and
    // conflicts with one taken by the parent.
    const int fd = ::open(dir.join("app/auto-update-exit-attempt.json").c_str(), O_RDWR);
    const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    char byte = locked ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // The child lets go only after this call returns, so an implementation that waited for the lock
  // would hang here.
  EXPECT_FALSE(record_update_exit_attempt(dir.join("app"), "0.1.8"));
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(marker(dir), "\"0.1.7\"");
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(ExitAttemptMarker, AFolderThatCannotBeMadeIsAnError) {
  TempDir dir;
  // A regular file where a parent folder is needed makes creation fail whatever the user's
  // permissions.
  dir.write("file", "x");
  EXPECT_FALSE(record_update_exit_attempt(dir.join("file/app"), "0.1.8"));
  // The link leads to an existing folder in which "app" could be made, so the refusal is due to
  // the link itself.
  ASSERT_EQ(::symlink(dir.path().c_str(), dir.join("link").c_str()), 0);
  EXPECT_FALSE(record_update_exit_attempt(dir.join("link/app"), "0.1.8"));
}

}  // namespace
}  // namespace korvelin
