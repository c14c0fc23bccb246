#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/file_system.h"
#include "security/prepared_folder.h"

namespace korvelin {

// The only file names the atomic writer accepts.
inline constexpr auto kAtomicFileNames = std::to_array<std::string_view>(
    {"history.json", "waypoints.json", "content-lanes.json", "launcher-session.dpapi", "launcher-ed25519.dpapi"});

bool is_atomic_file_name(std::string_view name);

// ".korvelin-<name>-<16 lowercase hex digits>.part".
std::string temp_file_name(std::string_view target_name, uint64_t random);
// ".korvelin-<name>-": how every temporary name of `target_name` begins;
// kTempRandomDigits lowercase hexadecimal digits and ".part" follow.
std::string temp_file_prefix(std::string_view target_name);
inline constexpr size_t kTempRandomDigits = 16;

struct CreatedTempFile;

// The flush of the folder after the move is platform::sync_folder; tests
// replace it with this scope object to see how a failing flush is answered.
using platform::ScopedFolderSyncForTesting;

// A temporary file beside its target. Dropping it before a successful commit
// removes the temporary file (failures ignored). Move-only.
class TempFile {
 public:
  TempFile(TempFile&& other) noexcept = default;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  std::string temp_path() const { return folder_path_ + "/" + temp_name_; }
  std::string target_path() const { return folder_path_ + "/" + target_name_; }
  bool committed() const { return committed_; }

 private:
  TempFile() = default;
  void discard() noexcept;
  friend Result<CreatedTempFile> create_temp_file(const PreparedFolder& folder, std::string_view name);
  friend Status commit_temp_file(TempFile& temp);

  platform::UniqueFd folder_;  // its own handle on the prepared folder
  std::string folder_path_;
  std::string temp_name_;
  std::string target_name_;
  bool committed_ = false;
};

// What create_temp_file answers: the temporary file's record and the file
// itself, open for writing. The caller closes the file before the commit.
struct CreatedTempFile {
  TempFile temp;
  platform::UniqueFd file;
};

// Creates a new temporary file for `name` (one of kAtomicFileNames, else
// invalid_destination) in the prepared folder. A link at the target gives
// invalid_destination; failing to create the file, or to draw its random
// name, gives download_storage_unavailable.
Result<CreatedTempFile> create_temp_file(const PreparedFolder& folder, std::string_view name);

// Moves the temporary file over its target in one step and flushes the
// folder to the disk. A link at either name gives invalid_destination; a
// failed move gives download_storage_unavailable and leaves the temporary
// file to be removed when its record is dropped. Once the move has succeeded
// the write is committed: a failing folder flush logs one warning line and
// still answers success.
Status commit_temp_file(TempFile& temp);

// Replaces the file at `path` with `bytes`: the folder must pass the folder
// rules and is prepared (created when missing); the file name must be one of
// kAtomicFileNames. The previous file stays whole unless the new one
// replaced it whole, and no temporary file is left behind by a failure.
Status write_file_atomically(std::string_view path, std::span<const uint8_t> bytes);

inline Status write_file_atomically(std::string_view path, std::string_view text) {
  return write_file_atomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace korvelin
