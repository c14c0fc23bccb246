#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "security/prepared_folder.h"

namespace korvelin {

// Lock files in use; each lives in a folder its user has prepared.
inline constexpr std::string_view kAuthLockName = ".korvelin-auth.lock";
inline constexpr std::string_view kDownloadLockName = ".korvelin-download.lock";
inline constexpr std::string_view kHistoryLockName = ".korvelin-history.lock";

// An exclusive lock on a lock file, held until the object goes away. The lock
// file itself stays on disk.
class FolderLock {
 public:
  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) noexcept = default;

  // Ends the lock now.
  void release() noexcept { file_.reset(); }

 private:
  explicit FolderLock(platform::UniqueFd file) : file_(std::move(file)) {}
  friend Result<FolderLock> acquire_folder_lock(const PreparedFolder& folder, std::string_view lock_name);

  platform::UniqueFd file_;
};

// Takes the lock file `lock_name` in the prepared folder, creating it when
// missing. Never waits: a holder anywhere, in this process or another, makes
// it fail at once with download_busy. A link at the name gives
// invalid_destination; a lock file that cannot be created or opened (no
// right to write the folder, a folder or FIFO at the name) gives
// download_storage_unavailable.
Result<FolderLock> acquire_folder_lock(const PreparedFolder& folder, std::string_view lock_name);

// The same, but while another holder has the lock it tries again in short
// steps for up to `limit` before answering download_busy; every other failure
// is answered at once. It blocks the calling thread meanwhile, so a caller
// holds no lock that another task may be waiting for.
Result<FolderLock> acquire_folder_lock_waiting(const PreparedFolder& folder, std::string_view lock_name,
                                               std::chrono::milliseconds limit);

// How the waiting form tells the time and pauses between its tries. Tests
// replace both for the life of the scope object, to follow a wait of seconds
// without spending them.
struct LockWaitClock {
  std::chrono::steady_clock::time_point (*now)();
  void (*pause)(std::chrono::steady_clock::duration);
};
class ScopedLockWaitClockForTesting {
 public:
  explicit ScopedLockWaitClockForTesting(LockWaitClock clock);
  ~ScopedLockWaitClockForTesting();
  ScopedLockWaitClockForTesting(const ScopedLockWaitClockForTesting&) = delete;
  ScopedLockWaitClockForTesting& operator=(const ScopedLockWaitClockForTesting&) = delete;

 private:
  LockWaitClock clock_;
  const LockWaitClock* previous_;
};

// The same for a folder given by path: validates and prepares it first
// (their errors are returned), then takes the lock.
Result<FolderLock> acquire_folder_lock(std::string_view folder_path, std::string_view lock_name);

}  // namespace korvelin
