#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "api/downloads/download_history.h"
#include "security/atomic_file.h"
#include "security/folder_lock.h"
#include "support/fake_lock_wait.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

DownloadRecord record(std::string package_id, uint64_t at = 1700000000, std::string path = "/z/waypoints.json") {
  return DownloadRecord{package_id + "-" + std::to_string(at) + "000", package_id, "T", std::nullopt, std::nullopt,
                        "1", std::move(path), at, "completed", std::nullopt};
}

struct HistoryFiles {
  testing::UserFolders folders;
  const std::string folder = folders.dir.join("data/KorvelinLauncher/downloads");
  std::string file() const { return folders.dir.read("data/KorvelinLauncher/downloads/history.json"); }
  void write(std::string_view text) const {
    std::filesystem::create_directories(folder);
    folders.dir.write("data/KorvelinLauncher/downloads/history.json", text);
  }
};

std::vector<std::string> package_ids(const std::vector<DownloadRecord>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.package_id);
  return ids;
}

TEST(DownloadHistoryAppend, FirstAppendCreatesTheFolderAndANewestFirstFile) {
  HistoryFiles files;
  ASSERT_TRUE(append_download_history(record("a")));
  std::string one;
  serialize_download_record(record("a"), one);
  EXPECT_EQ(files.file(), "[" + one + "]");  // no whitespace, no final newline
  EXPECT_TRUE(std::filesystem::exists(files.folder + "/.korvelin-history.lock"));

  ASSERT_TRUE(append_download_history(record("b")));
  ASSERT_TRUE(append_download_history(record("B")));  // another package for the history
  auto stored = load_download_history();
  ASSERT_TRUE(stored);
  EXPECT_EQ(package_ids(*stored), (std::vector<std::string>{"B", "b", "a"}));
  for (const auto& entry : std::filesystem::directory_iterator(files.folder)) {
    EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
  }
}

TEST(DownloadHistoryAppend, SamePackageInTheSameFileReplacesEveryEarlierRecordAndTheCapDropsTheOldest) {
  std::vector<DownloadRecord> records = {record("x", 3), record("p", 2), record("y", 2), record("p", 1)};
  auto next = history_with(records, record("p", 9));
  EXPECT_EQ(package_ids(next), (std::vector<std::string>{"p", "x", "y"}));
  EXPECT_EQ(next.front().completed_at, 9u);

  // Installed into a second folder, the package keeps the record of the first:
  // it says what that folder holds (here p, until y replaced it).
  const std::vector<DownloadRecord> two_folders = {record("y", 3, "/a/waypoints.json"), record("p", 2, "/a/waypoints.json"),
                                                   record("p", 1, "/b/waypoints.json")};
  auto moved = history_with(two_folders, record("p", 4, "/b/waypoints.json"));
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(package_ids(moved), (std::vector<std::string>{"p", "y", "p"}));
  EXPECT_EQ(moved[0].local_path, "/b/waypoints.json");
  EXPECT_EQ(moved[2].local_path, "/a/waypoints.json");

  std::vector<DownloadRecord> full;
  for (int i = 0; i < 1000; ++i) full.push_back(record("k" + std::to_string(i)));
  auto added = history_with(full, record("new"));
  ASSERT_EQ(added.size(), 1000u);
  EXPECT_EQ(added.front().package_id, "new");
  EXPECT_EQ(added.back().package_id, "k998");  // the former oldest is gone
  auto replaced = history_with(full, record("k500"));
  ASSERT_EQ(replaced.size(), 1000u);
  EXPECT_EQ(replaced.front().package_id, "k500");
  EXPECT_EQ(replaced.back().package_id, "k999");

  HistoryFiles files;
  files.write(serialize_download_history(full));
  ASSERT_TRUE(append_download_history(record("new")));
  auto stored = load_download_history();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, added);
}

TEST(DownloadHistoryAppend, AHistoryThatCannotBeReadIsReportedAndKeptByteIdentical) {
  struct Case {
    const char* name;
    std::string content;
    const char* message;
  };
  const Case cases[] = {
      {"not an array of records", "[1]", "Local download history is unreadable."},
      {"an object", "{}", "Local download history is unreadable."},
      {"a byte-order mark", "\xEF\xBB\xBF[]", "Local download history is unreadable."},
      {"the size limit plus one byte", std::string(16 * 1024 * 1024 + 1, ' '), "Could not read local download history."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFiles files;
    files.write(c.content);
    EXPECT_EQ(append_download_history(record("a")).error(), new_native_error("download_history_unavailable", c.message));
    EXPECT_EQ(files.file(), c.content);
  }
  // A folder in place of the file.
  HistoryFiles files;
  std::filesystem::create_directories(files.folder + "/history.json/inner");
  EXPECT_EQ(append_download_history(record("a")).error(),
            new_native_error("download_history_unavailable", "Could not read local download history."));
  EXPECT_TRUE(std::filesystem::is_directory(files.folder + "/history.json/inner"));
}

TEST(DownloadHistoryAppend, OnlyAMissingFileReadsAsEmpty) {
  HistoryFiles files;
  EXPECT_EQ(load_download_history(), std::vector<DownloadRecord>{});  // no folder at all
  // Something that is not a folder where the downloads folder should be: the
  // lookup fails with another reason than "not found".
  std::filesystem::create_directories(files.folders.dir.join("data/KorvelinLauncher"));
  files.folders.dir.write("data/KorvelinLauncher/downloads", "not a folder");
  EXPECT_EQ(load_download_history().error(),
            new_native_error("download_history_unavailable", "Could not read local download history."));
}

TEST(DownloadHistoryAppend, AHeldLockIsWaitedForThenFailsAndLeavesTheFileAlone) {
  HistoryFiles files;
  ASSERT_TRUE(append_download_history(record("a")));
  const std::string before = files.file();
  auto held = acquire_folder_lock(files.folder, kHistoryLockName);
  ASSERT_TRUE(held);
  EXPECT_EQ(append_download_history(record("b"), std::chrono::milliseconds(20)).error(),
            new_native_error("download_busy",
                             "This folder is in use by another launcher operation. Wait for it to finish and retry."));
  EXPECT_EQ(files.file(), before);

  // Let go while an append waits: the append goes through.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    held->release();
  });
  const Status waited = append_download_history(record("b"), std::chrono::seconds(30));
  releaser.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(package_ids(load_download_history().value()), (std::vector<std::string>{"b", "a"}));
}

// Another launcher's append holds the lock while its new history is still a
// temporary file. An append that comes meanwhile waits up to five seconds and
// touches nothing of the holder's before it has the lock: a holder done at
// 4.9 s keeps its record and the waiting append adds its own to it; a holder
// still writing at 5 s leaves the append busy and its own write as it was.
TEST(DownloadHistoryAppend, AnAppendWaitsFiveSecondsForTheHolderAndLeavesItsWriteAlone) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> holder_done_after;
  };
  const Case cases[] = {
      {"the holder is done at 4.9 s", 4900ms},
      {"the holder is still writing at 5 s", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryFiles files;
    ASSERT_TRUE(append_download_history(record("a")));
    const std::string before = files.file();
    auto held = acquire_folder_lock(files.folder, kHistoryLockName);
    ASSERT_TRUE(held);
    // The holder's new history, not yet moved into place.
    const std::string temporary = "data/KorvelinLauncher/downloads/" + temp_file_name(kHistoryFileName, 7);
    const std::string holders = serialize_download_history({record("x"), record("a")});
    files.folders.dir.write(temporary, holders);

    testing::FakeLockWait clock;
    bool holder_done = false;
    clock.after_each_pause([&](testing::FakeLockWait::Duration waited) {
      if (holder_done || !c.holder_done_after || waited < *c.holder_done_after) return;
      std::error_code renamed;
      std::filesystem::rename(files.folders.dir.join(temporary), files.folder + "/history.json", renamed);
      held->release();
      holder_done = true;
    });
    const Status appended = append_download_history(record("b"));
    if (c.holder_done_after) {
      ASSERT_TRUE(appended) << appended.error().message;
      EXPECT_EQ(package_ids(load_download_history().value()), (std::vector<std::string>{"b", "x", "a"}));
      EXPECT_LT(clock.waited(), 5s);
    } else {
      ASSERT_FALSE(appended);
      EXPECT_EQ(appended.error().code, "download_busy");
      EXPECT_GE(clock.waited(), 5s);
      EXPECT_LT(clock.waited(), 5s + 100ms);
      EXPECT_EQ(files.file(), before);
      EXPECT_EQ(files.folders.dir.read(temporary), holders);
    }
  }
}

// Two processes finishing installations at the same moment, over and over:
// each append waits for the other's, so no record is lost and none of them
// needs a retry of its own.
TEST(DownloadHistoryAppend, TwoProcessesAppendingAtOnceLoseNoRecord) {
  HistoryFiles files;
  constexpr int kPerProcess = 40;
  auto child = [](char name) {
    for (int i = 0; i < kPerProcess; ++i) {
      if (!append_download_history(record(std::string(1, name) + std::to_string(i)))) return 1;
    }
    return 0;
  };
  pid_t pids[2];
  for (int n = 0; n < 2; ++n) {
    pids[n] = ::fork();
    ASSERT_GE(pids[n], 0);
    if (pids[n] == 0) ::_exit(child(n == 0 ? 'a' : 'b'));
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto stored = load_download_history();
  ASSERT_TRUE(stored);
  const auto ids = package_ids(*stored);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2u * kPerProcess);
  EXPECT_EQ(ids.size(), 2u * kPerProcess);
}

}  // namespace
}  // namespace korvelin
