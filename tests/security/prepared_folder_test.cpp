/*
 * Exercises preparing a destination folder and taking named locks in it, with real files,
 * processes and mounts. Preparing checks the path, creates what is missing and holds the chain of
 * folders open; a lock is then taken through that prepared folder or directly by path. Work that
 * needs other rights, private mounts or a second lock holder runs in a child process, whose exit
 * code carries the result back. There kObstacleUnavailable means that the machine does not permit
 * the set-up, which is not counted as a failure.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/key_files.h"
#include "security/folder_lock.h"
#include "security/prepared_folder.h"
#include "support/fake_lock_wait.h"
#include "support/file_obstacles.h"
#include "support/temp_dir.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(PrepareDestinationFolder, CreatesMissingFoldersAndHoldsTheWholeChain) {
  TempDir dir;
  auto prepared = prepare_destination_folder(dir.join("a/b/c/"));
  ASSERT_TRUE(prepared.has_value()) << prepared.error().code;
  // The trailing slash of the request is dropped.
  EXPECT_EQ(prepared->path(), dir.join("a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir.join("a/b/c")));
  // "/", "tmp", the test folder, a, b, c.
  EXPECT_EQ(prepared->depth(), 6u);
  EXPECT_EQ(prepared_folder_final_path(*prepared).value(), dir.join("a/b/c"));
  EXPECT_TRUE(fcntl(prepared->handle().get(), F_GETFD) & FD_CLOEXEC);

  // Work goes through the handle: renaming the folder away and putting a
  // link in its place does not redirect it.
  fs::rename(dir.join("a"), dir.join("moved"));
  fs::create_directory_symlink("/etc", dir.join("a"));
  // The final path is looked up again from the open folder, so it gives moved/b/c even though the
  // name a now leads to /etc.
  EXPECT_EQ(prepared_folder_final_path(*prepared).value(), dir.join("moved/b/c"));

  // Preparing again over what exists is fine.
  EXPECT_TRUE(prepare_destination_folder(dir.join("moved/b/c")).has_value());
}

// The launcher's own data folders are the user's alone whatever the umask:
// made so when created, made so when an older launcher left them open; the
// folders above them and the user's own destinations keep what the umask
// gives.
TEST(PrepareDestinationFolder, TheLaunchersOwnFoldersArePrivateWhateverTheUmask) {
  testing::UserFolders folders;
  const TempDir& dir = folders.dir;
  // A missing folder gives 0, which matches none of the modes expected below, so it cannot pass by
  // accident.
  const auto mode_of = [&](const std::string& relative) {
    struct stat st {};
    return ::stat(dir.join(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  };
  // The usual umask, and one that takes the owner's rights too.
  for (const mode_t mask : {mode_t{022}, mode_t{0277}}) {
    // The mask 0277 removes the owner's write right and all rights of the others, so a plainly
    // created folder ends up as 0777 & ~0277 = 0500, in which an ordinary user could not create
    // the next level.
    SCOPED_TRACE(mask);
    fs::remove_all(dir.join("data"));
    fs::remove_all(dir.join("zel"));
    // The starting modes are set with chmod because create_directories is itself subject to the
    // umask. data gets the unusual 0751 so that any change to it would show.
    fs::create_directories(dir.join("data/KorvelinLauncher/downloads"));
    ::chmod(dir.join("data").c_str(), 0751);
    ::chmod(dir.join("data/KorvelinLauncher").c_str(), 0755);
    ::chmod(dir.join("data/KorvelinLauncher/downloads").c_str(), 0755);
    // The umask holds for the whole process. Until it is put back the checks use EXPECT, since a
    // failed ASSERT would return and leave later tests with this mask.
    const mode_t earlier = ::umask(mask);
    EXPECT_TRUE(prepare_destination_folder(dir.join("data/KorvelinLauncher/v2")));
    EXPECT_TRUE(prepare_destination_folder(dir.join("data/KorvelinLauncher/downloads")));
    EXPECT_TRUE(prepare_destination_folder(dir.join("zel")));
    // Creating a key also creates the two platform-keys folders, whose modes are checked below;
    // the content of the record plays no part.
    const platform::KeyRecords records = {{"k", {1}}};
    EXPECT_EQ(platform::KeyFolder(dir.join("data/KorvelinLauncher/platform-keys/software")).create("key", records),
              platform::key_status::ok);
    ::umask(earlier);
    for (const char* own : {"data/KorvelinLauncher", "data/KorvelinLauncher/v2", "data/KorvelinLauncher/downloads",
                            "data/KorvelinLauncher/platform-keys", "data/KorvelinLauncher/platform-keys/software"}) {
      EXPECT_EQ(mode_of(own), 0700u) << own;
    }
    EXPECT_EQ(mode_of("data"), 0751u);
    // A destination outside the launcher's data follows the umask: 0755 under 022 and 0500 under
    // 0277.
    EXPECT_EQ(mode_of("zel"), 0777u & ~mask);
  }
}

TEST(PrepareDestinationFolder, FinalPathOfARemovedFolderIsRefusedButNotOfANameThatLooksLikeOne) {
  TempDir dir;
  // The system marks a removed entry with this very suffix.
  auto odd = prepare_destination_folder(dir.join("Games (deleted)"));
  ASSERT_TRUE(odd.has_value()) << odd.error().code;
  // The folder still exists, so its name must be returned as it stands; judging by the suffix
  // alone would refuse it.
  EXPECT_EQ(prepared_folder_final_path(*odd).value(), dir.join("Games (deleted)"));

  auto removed = prepare_destination_folder(dir.join("gone"));
  ASSERT_TRUE(removed.has_value());
  fs::remove(dir.join("gone"));
  EXPECT_EQ(prepared_folder_final_path(*removed).error(), invalid_destination_error());
  // The same odd name must be refused once its folder is really gone.
  fs::remove(dir.join("Games (deleted)"));
  EXPECT_EQ(prepared_folder_final_path(*odd).error(), invalid_destination_error());
}

TEST(PrepareDestinationFolder, RefusesLinksAndNonFoldersAnywhereOnTheChain) {
  TempDir dir;
  fs::create_directories(dir.join("real/inner"));
  fs::create_directory_symlink(dir.join("real"), dir.join("link"));
  fs::create_symlink(dir.join("missing"), dir.join("dangling"));
  dir.write("file", "x");
  ASSERT_EQ(mkfifo(dir.join("fifo").c_str(), 0600), 0);

  // The obstacle stands last, in the middle, or ahead of folders that are still missing, where
  // creating them could have gone through it.
  for (const char* relative : {"link", "link/inner", "link/new/deeper", "dangling/x", "file", "file/below", "fifo"}) {
    SCOPED_TRACE(relative);
    auto prepared = prepare_destination_folder(dir.join(relative));
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), invalid_destination_error());
  }
  // Nothing was created through the link or beside the file.
  EXPECT_FALSE(fs::exists(dir.join("real/new")));
  EXPECT_FALSE(fs::exists(dir.join("missing")));
}

TEST(PrepareDestinationFolder, ConcurrentPreparersOfOneChainAllSucceed) {
  TempDir dir;
  std::string deep = dir.path();
  // Twenty-four missing levels give the eight processes many chances to collide. One may find a
  // level missing and then see another create it first, and it must carry on with that folder
  // instead of failing.
  for (int i = 0; i < 24; ++i) deep += "/level" + std::to_string(i);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 8; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A read on the pipe sees its end only when no write end is open anywhere. A child that kept
      // its own copy would block itself and the others for good.
      close(gate[1]);
      char byte;
      (void)!read(gate[0], &byte, 1);  // released together when the gate closes
      _exit(prepare_destination_folder(deep).has_value() ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_TRUE(fs::is_directory(deep));
}

TEST(PrepareDestinationFolder, AppliesTheFolderRulesFirst) {
  // The last path is refused for its .. part as written; it is not first resolved to /etc.
  for (const char* path : {"/", "/etc/korvelin", "relative/path", "/tmp/../etc"}) {
    SCOPED_TRACE(path);
    auto prepared = prepare_destination_folder(path);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), invalid_destination_error());
  }
  // When run as root, a check made after creating would have left this folder behind, so its
  // absence shows that the rules come first.
  EXPECT_FALSE(fs::exists("/etc/korvelin"));
}

TEST(PrepareDestinationFolder, ReadOnlyFolderCannotHoldNewFolders) {
  TempDir dir;
  fs::create_directory(dir.join("ro"));
  const int code = testing::run_with_private_mounts([&] {
    if (!testing::make_read_only(dir.join("ro"))) return testing::kObstacleUnavailable;
    // The path itself is acceptable and only the creation fails, so the answer is a storage
    // failure and not an invalid destination.
    auto prepared = prepare_destination_folder(dir.join("ro/new/deeper"));
    if (prepared.has_value()) return 2;
    if (prepared.error() != storage_unavailable_error()) return 3;
    // An existing folder on a read-only file system prepares fine.
    return prepare_destination_folder(dir.join("ro")).has_value() ? 0 : 4;
  });
  if (code == testing::kObstacleUnavailable) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EQ(code, 0);
}

TEST(PrepareDestinationFolder, AvailableBytesOfASmallFileSystem) {
  TempDir dir;
  fs::create_directory(dir.join("small"));
  const int code = testing::run_with_private_mounts([&] {
    constexpr unsigned long kSize = 1024 * 1024;
    if (!testing::mount_small_tmpfs(dir.join("small"), kSize)) return testing::kObstacleUnavailable;
    auto prepared = prepare_destination_folder(dir.join("small"));
    if (!prepared) return 2;
    auto before = prepared_folder_available_bytes(*prepared);
    if (!before || *before != kSize) return 3;
    // The filler takes exactly 256 KiB: it fills whole memory pages, the unit in which tmpfs
    // counts space. 1048576 - 262144 leaves 786432 bytes.
    dir.write("small/filler", std::string(256 * 1024, 'x'));
    auto after = prepared_folder_available_bytes(*prepared);
    return after && *after == kSize - 256 * 1024 ? 0 : 4;
  });
  if (code == testing::kObstacleUnavailable) GTEST_SKIP() << "mounting is not permitted here";
  EXPECT_EQ(code, 0);
}

TEST(FolderLock, SecondHolderFailsAtOnceInThisProcessAndInAChild) {
  TempDir dir;
  auto folder = prepare_destination_folder(dir.path());
  ASSERT_TRUE(folder.has_value());
  const auto try_in_child = [&] {
    // The child locks by path and on its own: 0 means it got the lock, 1 that it did not. Whatever
    // it took ends with the child, so a successful try does not block the parent afterwards.
    return testing::run_in_child([&] { return acquire_folder_lock(dir.path(), kDownloadLockName) ? 0 : 1; });
  };

  auto first = acquire_folder_lock(*folder, kDownloadLockName);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  // This try comes from the process that already holds the lock. A lock owned by the process, such
  // as an fcntl record lock, would be granted again here, so the lock must tell holders apart
  // within one process.
  auto second = acquire_folder_lock(*folder, kDownloadLockName);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), folder_busy_error());
  EXPECT_FALSE(second.error().technical.has_value());
  EXPECT_EQ(try_in_child(), 1);
  // Another lock name in the same folder is independent.
  EXPECT_TRUE(acquire_folder_lock(*folder, kHistoryLockName).has_value());

  // Releasing leaves the lock file in place, since its presence alone does not mean locked. If it
  // were deleted, one process could hold the old file while another locked a new one of the same
  // name.
  first->release();
  EXPECT_TRUE(fs::is_regular_file(dir.join(".korvelin-download.lock")));
  EXPECT_EQ(try_in_child(), 0);
  EXPECT_TRUE(acquire_folder_lock(*folder, kDownloadLockName).has_value());
}

TEST(FolderLock, LockHeldByAChildBlocksThisProcessUntilItEnds) {
  TempDir dir;
  // Two pipes fix the order: the child reports that it holds the lock before the parent tries, and
  // it keeps the lock until the parent writes back.
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto lock = acquire_folder_lock(dir.path(), kAuthLockName);
    char byte = lock ? 'y' : 'n';
    (void)!write(from_child[1], &byte, 1);
    (void)!read(to_child[0], &byte, 1);
    // _exit runs no destructors, so the lock is let go by the end of the process and not by the
    // lock object, as it would be after a crash.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(from_child[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  auto busy = acquire_folder_lock(dir.path(), kAuthLockName);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), folder_busy_error());

  ASSERT_EQ(write(to_child[1], "x", 1), 1);
  int status = 0;
  // The child must be gone before the next try, or the lock could still be held.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(acquire_folder_lock(dir.path(), kAuthLockName).has_value());
  for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
}

// Runs `body` in a child without the power to ignore file permissions: as
// root it becomes "nobody" first.
int run_without_override_rights(const std::function<int()>& body) {
  return testing::run_in_child([&] {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it. The step cannot be undone, which is why it happens in a child.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return testing::kObstacleUnavailable;
    return body();
  });
}

// Only a lock that someone holds is "busy"; a lock file that cannot be made
// or opened is a storage failure that waiting will not mend.
TEST(FolderLock, AnswersBusyOnlyForALockSomeoneHolds) {
  struct Case {
    const char* name;
    std::function<bool(TempDir&)> set_up;  // false: the obstacle is not available here
    NativeError expected;
    // Chooses how the attempt runs: directly, after giving up root, or under private mounts. Cases
    // that leave it out run directly.
    enum { here, other_user, read_only_mount } where = here;
  };
  const std::vector<Case> cases = {
      {"a link at the name",
       [](TempDir& d) { fs::create_symlink(d.join("elsewhere"), d.join("f/.korvelin-download.lock")); return true; },
       invalid_destination_error()},
      {"a FIFO at the name",
       [](TempDir& d) { return mkfifo(d.join("f/.korvelin-download.lock").c_str(), 0600) == 0; },
       storage_unavailable_error()},
      {"a folder at the name",
       [](TempDir& d) { return fs::create_directory(d.join("f/.korvelin-download.lock")); },
       storage_unavailable_error()},
      {"a folder without write permission",
       [](TempDir& d) { return chmod(d.join("f").c_str(), 0555) == 0; }, storage_unavailable_error(),
       Case::other_user},
      {"a lock file without write permission",
       [](TempDir& d) {
         // The folder is opened to everyone so that the 0444 mode of the lock file is the only
         // obstacle left; otherwise the case would repeat the one before it.
         d.write("f/.korvelin-download.lock", "");
         return chmod(d.join("f").c_str(), 0777) == 0 && chmod(d.join("f/.korvelin-download.lock").c_str(), 0444) == 0;
       },
       storage_unavailable_error(), Case::other_user},
      {"a read-only file system", [](TempDir&) { return true; }, storage_unavailable_error(), Case::read_only_mount},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir.join("f"));
    // The other user needs search permission on the temporary folder to reach f at all; without it
    // the attempt would fail for a different reason than the one tested.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(c.set_up(dir)) << c.name;
    const std::string folder = dir.join("f");
    // Gives 0 for the expected error, 1 when the lock was granted after all and 2 for a different
    // error, so the reported code tells the two failures apart.
    const auto attempt = [&] {
      auto lock = acquire_folder_lock(folder, kDownloadLockName);
      if (lock) return 1;
      return lock.error() == c.expected ? 0 : 2;
    };
    int code = 0;
    switch (c.where) {
      case Case::here: code = attempt(); break;
      case Case::other_user: code = run_without_override_rights(attempt); break;
      case Case::read_only_mount:
        code = testing::run_with_private_mounts(
            [&] { return testing::make_read_only(folder) ? attempt() : testing::kObstacleUnavailable; });
        break;
    }
    // Goes on with the remaining cases, where GTEST_SKIP would end the whole test.
    if (code == testing::kObstacleUnavailable) continue;  // not possible on this machine
    EXPECT_EQ(code, 0) << c.name;
  }
  // (The one busy case, a lock another process holds, is the test above.)
  auto refused_folder = acquire_folder_lock("/etc", kAuthLockName);
  ASSERT_FALSE(refused_folder.has_value());
  EXPECT_EQ(refused_folder.error(), invalid_destination_error());
}

// The waiting form takes the lock once its holder lets go, and gives up with
// "busy" after its limit; anything else is answered without waiting.
TEST(FolderLock, WaitingFormTakesTheLockWhenItIsLetGoOrGivesUpAfterItsLimit) {
  TempDir dir;
  auto folder = prepare_destination_folder(dir.path());
  ASSERT_TRUE(folder.has_value());
  auto held = acquire_folder_lock(*folder, kHistoryLockName);
  ASSERT_TRUE(held.has_value());
  // The holder is this same thread, so nobody can let go meanwhile and the 20 ms must run out.
  auto busy = acquire_folder_lock_waiting(*folder, kHistoryLockName, std::chrono::milliseconds(20));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), folder_busy_error());

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    held->release();
  });
  // The lock comes free after about 30 ms. The limit of 30 s is only a margin for slow machines,
  // not time the test is expected to take.
  auto taken = acquire_folder_lock_waiting(*folder, kHistoryLockName, std::chrono::seconds(30));
  // The thread is joined before anything is asserted or held is destroyed: it uses held by
  // reference, and destroying a thread that was not joined ends the program.
  releaser.join();
  EXPECT_TRUE(taken.has_value());

  fs::create_directory(dir.join(".korvelin-download.lock"));
  // With a limit of one hour, a wait on this failure would show as a test that hangs.
  auto refused = acquire_folder_lock_waiting(*folder, kDownloadLockName, std::chrono::hours(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), storage_unavailable_error());
}

// Only a holder is waited for: a lock that cannot be taken for any other
// reason is answered at once, however long the limit, since waiting would
// not change it.
TEST(FolderLock, WaitingFormAnswersEveryOtherFailureWithoutAPause) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> obstacle;
    NativeError error;
  };
  const Case cases[] = {
      {"a folder at the lock's name", [](const TempDir& d) { fs::create_directory(d.join(".korvelin-download.lock")); },
       storage_unavailable_error()},
      {"a link at the lock's name",
       [](const TempDir& d) { fs::create_symlink(d.join("elsewhere"), d.join(".korvelin-download.lock")); },
       invalid_destination_error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.obstacle(dir);
    auto folder = prepare_destination_folder(dir.path());
    ASSERT_TRUE(folder.has_value());
    testing::FakeLockWait clock;
    auto refused = acquire_folder_lock_waiting(*folder, kDownloadLockName, std::chrono::seconds(5));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(clock.pauses(), 0);
  }
}

}  // namespace
}  // namespace korvelin
