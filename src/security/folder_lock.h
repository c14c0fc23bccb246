#pragma once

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
// invalid_destination.
Result<FolderLock> acquire_folder_lock(const PreparedFolder& folder, std::string_view lock_name);

// The same for a folder given by path: validates and prepares it first
// (their errors are returned), then takes the lock.
Result<FolderLock> acquire_folder_lock(std::string_view folder_path, std::string_view lock_name);

}  // namespace korvelin
