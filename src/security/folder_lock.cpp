#include "security/folder_lock.h"

#include <algorithm>
#include <thread>

#include "security/file_errors.h"

namespace korvelin {

namespace {

// A holder keeps a lock for one short read and write of a state file.
constexpr auto kLockRetryStep = std::chrono::milliseconds(2);

}  // namespace

Result<FolderLock> acquire_folder_lock(const PreparedFolder& folder, std::string_view lock_name) {
  const std::string name(lock_name);
  if (auto checked = reject_reparse_point(folder.handle(), name); !checked) return std::unexpected(checked.error());
  // Only a lock held by someone else is "busy": a lock file that cannot be
  // made or opened (a read-only folder, a folder or FIFO at its name) will not
  // become free by waiting.
  auto file = platform::open_lock_file_at(folder.handle(), name);
  if (!file) {
    if (file.error() == platform::FsError::is_link) return std::unexpected(invalid_destination_error());
    return std::unexpected(storage_unavailable_error());
  }
  if (auto locked = platform::try_lock_exclusive(*file); !locked) {
    return std::unexpected(locked.error() == platform::FsError::busy ? folder_busy_error()
                                                                     : storage_unavailable_error());
  }
  return FolderLock(std::move(*file));
}

Result<FolderLock> acquire_folder_lock_waiting(const PreparedFolder& folder, std::string_view lock_name,
                                               std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto lock = acquire_folder_lock(folder, lock_name);
    if (lock || !has_code(lock.error(), ErrorCode::download_busy)) return lock;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return lock;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockRetryStep, deadline - now));
  }
}

Result<FolderLock> acquire_folder_lock(std::string_view folder_path, std::string_view lock_name) {
  auto folder = prepare_destination_folder(folder_path);
  if (!folder) return std::unexpected(folder.error());
  return acquire_folder_lock(*folder, lock_name);
}

}  // namespace korvelin
