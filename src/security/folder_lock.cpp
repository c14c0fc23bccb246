#include "security/folder_lock.h"

#include "security/file_errors.h"

namespace korvelin {

Result<FolderLock> acquire_folder_lock(const PreparedFolder& folder, std::string_view lock_name) {
  const std::string name(lock_name);
  if (auto checked = reject_reparse_point(folder.handle(), name); !checked) return std::unexpected(checked.error());
  auto file = platform::open_lock_file_at(folder.handle(), name);
  if (!file) {
    if (file.error() == platform::FsError::is_link) return std::unexpected(invalid_destination_error());
    return std::unexpected(folder_busy_error());
  }
  if (!platform::try_lock_exclusive(*file)) return std::unexpected(folder_busy_error());
  return FolderLock(std::move(*file));
}

Result<FolderLock> acquire_folder_lock(std::string_view folder_path, std::string_view lock_name) {
  auto folder = prepare_destination_folder(folder_path);
  if (!folder) return std::unexpected(folder.error());
  return acquire_folder_lock(*folder, lock_name);
}

}  // namespace korvelin
