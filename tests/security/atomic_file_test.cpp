/*
 * Drives atomic file replacement on real folders and checks what is left on disk, above all that a
 * write which fails or is killed leaves the old target whole. The stepwise tests prepare the
 * folder, create the temporary file, close it and then commit it; the others call
 * write_file_atomically, which covers the whole path. Failures come from planted links and
 * folders, a file-size limit, small or read-only mounts, a replaced folder sync and a killed child
 * process.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "security/atomic_file.h"
#include "support/file_obstacles.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Looks only at the folder's own entries, not below them. The iterator throws when the folder does
// not exist, so callers pass one that is already there.
std::vector<std::string> part_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".part")) names.push_back(name);
  }
  return names;
}

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  // Neither state nor v2 exists yet, so the first write must also create the folders; the second
  // one finds a target to replace.
  const std::string target = dir.join("state/v2/launcher-session.dpapi");
  ASSERT_TRUE(write_file_atomically(target, "first").has_value());
  ASSERT_TRUE(write_file_atomically(target, "second, longer").has_value());
  EXPECT_EQ(dir.read("state/v2/launcher-session.dpapi"), "second, longer");
  EXPECT_EQ((fs::status(target).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(part_files(dir.join("state/v2")).empty());

  // Zero bytes are valid content: the result is an empty file, not a refusal.
  const std::vector<uint8_t> empty;
  ASSERT_TRUE(write_file_atomically(dir.join("history.json"), std::span(empty)).has_value());
  EXPECT_EQ(fs::file_size(dir.join("history.json")), 0u);
}

TEST(AtomicFile, RefusesNamesPathsAndTargetsOutsideTheRules) {
  TempDir dir;
  fs::create_symlink(dir.join("elsewhere.json"), dir.join("waypoints.json"));
  // The first three show that names are matched whole and with case, the next two do not end in a
  // file name, and the last three fail on their folder: a system folder, a relative path and the
  // root itself.
  const std::vector<std::string> refused = {
      dir.join("settings.json"),
      dir.join("HISTORY.json"),
      dir.join("history.json.bak"),
      dir.join(""),
      dir.join("history.json/"),
      dir.join("waypoints.json"),  // a link
      "/etc/history.json",
      "history.json",
      "/history.json",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    auto written = write_file_atomically(path, "{}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), invalid_destination_error());
  }
  // elsewhere.json did not exist before, so finding it now would mean that a write went through
  // the link.
  EXPECT_FALSE(fs::exists(dir.join("elsewhere.json")));
  EXPECT_FALSE(fs::exists(dir.join("history.json")));
  EXPECT_TRUE(part_files(dir.path()).empty());
}

TEST(AtomicFile, TemporaryFileIsNamedBesideItsTargetAndRemovedUnlessCommitted) {
  // The number is written as 16 lowercase hex digits, padded with zeros: 0xab gives
  // 00000000000000ab.
  EXPECT_EQ(temp_file_name("history.json", 0xab), ".korvelin-history.json-00000000000000ab.part");
  TempDir dir;
  auto folder = prepare_destination_folder(dir.path());
  ASSERT_TRUE(folder.has_value());
  {
    auto created = create_temp_file(*folder, "content-lanes.json");
    ASSERT_TRUE(created.has_value());
    // Close-on-exec keeps the descriptor from being inherited by a program started while the write
    // is under way.
    EXPECT_TRUE(fcntl(created->file.get(), F_GETFD) & FD_CLOEXEC);
    const std::string temp_name = fs::path(created->temp.temp_path()).filename().string();
    EXPECT_TRUE(std::regex_match(temp_name, std::regex(R"(\.korvelin-content-lanes\.json-[0-9a-f]{16}\.part)")));
    EXPECT_EQ(created->temp.target_path(), dir.join("content-lanes.json"));
    EXPECT_EQ(part_files(dir.path()).size(), 1u);
    // Moving the record moves the duty to remove the file.
    TempFile moved = std::move(created->temp);
  }
  EXPECT_TRUE(part_files(dir.path()).empty());

  // A link put at the target after the temporary file was made is refused at
  // the commit; nothing is written through it.
  {
    auto created = create_temp_file(*folder, "history.json");
    ASSERT_TRUE(created.has_value());
    // The commit is given only the temp record and not the open file, so the file is closed
    // beforehand.
    created->file.reset();
    fs::create_symlink(dir.join("redirected.json"), dir.join("history.json"));
    auto committed = commit_temp_file(created->temp);
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), invalid_destination_error());
  }
  EXPECT_TRUE(fs::is_symlink(dir.join("history.json")));
  EXPECT_FALSE(fs::exists(dir.join("redirected.json")));
  EXPECT_TRUE(part_files(dir.path()).empty());

  // A folder at the target name makes the move fail; the temporary file goes.
  fs::create_directory(dir.join("waypoints.json"));
  {
    auto created = create_temp_file(*folder, "waypoints.json");
    ASSERT_TRUE(created.has_value());
    created->file.reset();
    auto committed = commit_temp_file(created->temp);
    // A file cannot be renamed over a folder. The record therefore stays uncommitted, and its
    // destructor still has the temporary file to remove.
    ASSERT_FALSE(committed.has_value());
    EXPECT_EQ(committed.error(), storage_unavailable_error());
    EXPECT_FALSE(created->temp.committed());
  }
  EXPECT_TRUE(part_files(dir.path()).empty());
  EXPECT_TRUE(fs::is_directory(dir.join("waypoints.json")));
  auto written = write_file_atomically(dir.join("waypoints.json"), "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), storage_unavailable_error());
  EXPECT_TRUE(part_files(dir.path()).empty());
}

TEST(AtomicFile, FailedWriteKeepsTheOldTargetWhole) {
  TempDir dir;
  dir.write("history.json", "old history");
  // A file-size limit makes the write itself fail part-way.
  const int code = testing::run_in_child([&] {
    // By default SIGXFSZ would end the process; ignored, it lets the write return an error
    // instead. The limit and the signal setting apply to the whole process, hence the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    // 65536 bytes against a limit of 4096: the start of the data fits, so the failure comes with a
    // partly written temporary file.
    auto written = write_file_atomically(dir.join("history.json"), std::string(64 * 1024, 'n'));
    if (written.has_value()) return 3;
    return written.error() == storage_unavailable_error() ? 0 : 4;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir.read("history.json"), "old history");
  EXPECT_TRUE(part_files(dir.path()).empty());
}

TEST(AtomicFile, FullOrReadOnlyFileSystemKeepsTheOldTargetWhole) {
  TempDir dir;
  fs::create_directories(dir.join("full"));
  fs::create_directories(dir.join("ro"));
  const int code = testing::run_with_private_mounts([&] {
    if (!testing::mount_small_tmpfs(dir.join("full"), 64 * 1024)) return testing::kObstacleUnavailable;
    if (!write_file_atomically(dir.join("full/waypoints.json"), "old waypoints")) return 2;
    // 256 KiB cannot fit in the 64 KiB mount, so space runs out during the write. The old file
    // must survive, and the .part file must not stay behind using up the space.
    auto full = write_file_atomically(dir.join("full/waypoints.json"), std::string(256 * 1024, 'w'));
    if (full.has_value() || full.error() != storage_unavailable_error()) return 3;
    if (dir.read("full/waypoints.json") != "old waypoints" || !part_files(dir.join("full")).empty()) return 4;

    // The old content has to be in place before the folder turns read-only.
    dir.write("ro/waypoints.json", "old waypoints");
    if (!testing::make_read_only(dir.join("ro"))) return testing::kObstacleUnavailable;
    auto read_only = write_file_atomically(dir.join("ro/waypoints.json"), "new");
    if (read_only.has_value() || read_only.error() != storage_unavailable_error()) return 5;
    return dir.read("ro/waypoints.json") == "old waypoints" ? 0 : 6;
  });
  if (code == testing::kObstacleUnavailable) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EQ(code, 0);
}

TEST(AtomicFile, FolderFlushFailingAfterTheMoveIsSuccessWithOneWarning) {
  TempDir dir;
  dir.write("launcher-session.dpapi", "old");
  // Static, so that the lambda can count without a capture. It outlives a single run of the test,
  // so it is set back to zero for repeated runs.
  static int flushes = 0;
  flushes = 0;
  ScopedFolderSyncForTesting failing([](const platform::UniqueFd&) -> platform::FsStatus {
    ++flushes;
    return std::unexpected(platform::FsError::failed);
  });
  testing::StderrCapture capture;
  auto written = write_file_atomically(dir.join("launcher-session.dpapi"), "new");
  const std::string log = capture.text();
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(dir.read("launcher-session.dpapi"), "new");
  EXPECT_TRUE(part_files(dir.path()).empty());
  EXPECT_EQ(log, "[korvelin-security] warning folder_sync_failed file=launcher-session.dpapi\n");
}

TEST(AtomicFile, KilledWriterLeavesTheOldTargetByteIdentical) {
  TempDir dir;
  std::string old_bytes;
  // Since 7 is odd, i * 7 runs through all 256 byte values, NUL and line ends included, so any
  // text conversion would show.
  for (int i = 0; i < 4096; ++i) old_bytes += static_cast<char>(i * 7);
  dir.write("waypoints.json", old_bytes);

  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Large enough that the write and its flush are still under way when the
    // parent sees the temporary file appear.
    const std::string new_bytes(256 * 1024 * 1024, 'n');
    (void)write_file_atomically(dir.join("waypoints.json"), new_bytes);
    // _exit runs no destructors, so the child's copy of dir cannot touch the folder the parent is
    // still using.
    _exit(0);
  }
  while (part_files(dir.path()).empty()) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. A writer that ended early fails the test here instead
    // of leaving the loop waiting forever.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the writer ended before its temporary file was seen";
    usleep(200);
  }
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // kill also succeeds on a child that has ended but was not yet waited for, so this confirms that
  // the signal really cut the writer short.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(dir.read("waypoints.json"), old_bytes);

  // The leftover temporary file never takes the target's place; the next
  // write succeeds beside it.
  ASSERT_TRUE(write_file_atomically(dir.join("waypoints.json"), "next").has_value());
  EXPECT_EQ(dir.read("waypoints.json"), "next");
}

}  // namespace
}  // namespace korvelin
