#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/file_system.h"
#include "security/file_errors.h"

namespace korvelin {

// A destination folder whose whole chain, from the root down to the folder
// itself, is held open. Every later operation on the folder goes through
// handle(), never through the path text again, so a folder renamed or swapped
// for a link after preparation cannot redirect the work. Move-only; dropping
// it closes every handle.
class PreparedFolder {
 public:
  PreparedFolder(PreparedFolder&&) noexcept = default;
  PreparedFolder& operator=(PreparedFolder&&) noexcept = default;

  // The validated, normalised path text.
  const std::string& path() const { return path_; }

  // The handle of the folder itself (the last of the chain).
  const platform::UniqueFd& handle() const { return handles_.back(); }

  // How many folders the chain holds, the root included.
  size_t depth() const { return handles_.size(); }

 private:
  PreparedFolder() = default;
  friend Result<PreparedFolder> prepare_destination_folder(std::string_view path);

  std::string path_;
  std::vector<platform::UniqueFd> handles_;
};

// Validates the path with the folder rules, then walks it from the root,
// creating missing folders one level at a time and refusing links and
// anything that is not a folder; each folder's resolved path is checked again
// against the protected roots. Errors: invalid_destination,
// download_storage_unavailable (a folder could not be created).
Result<PreparedFolder> prepare_destination_folder(std::string_view path);

// Succeeds when nothing is at `name` inside `folder` or what is there is not a
// link; a link or an unreadable entry gives invalid_destination.
Status reject_reparse_point(const platform::UniqueFd& folder, const std::string& name);

// The folder's path after all links, as the system reports it for the open
// handle; invalid_destination when it cannot be obtained.
Result<std::string> prepared_folder_final_path(const PreparedFolder& folder);

// Bytes the calling user may still write where the folder lives;
// download_storage_unavailable when the system cannot say.
Result<uint64_t> prepared_folder_available_bytes(const PreparedFolder& folder);

}  // namespace korvelin
