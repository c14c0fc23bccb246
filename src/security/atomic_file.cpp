#include "security/atomic_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "core/log.h"
#include "core/random.h"
#include "security/destination_folder.h"
#include "security/file_errors.h"
#include "security/path_text.h"
#include "security/temp_sweep.h"

namespace korvelin {

bool is_atomic_file_name(std::string_view name) {
  return std::ranges::find(kAtomicFileNames, name) != kAtomicFileNames.end();
}

std::string temp_file_prefix(std::string_view target_name) { return ".korvelin-" + std::string(target_name) + "-"; }

std::string temp_file_name(std::string_view target_name, uint64_t random) {
  char digits[kTempRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016" PRIx64, random);
  return temp_file_prefix(target_name) + digits + ".part";
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    folder_ = std::move(other.folder_);
    folder_path_ = std::move(other.folder_path_);
    temp_name_ = std::move(other.temp_name_);
    target_name_ = std::move(other.target_name_);
    committed_ = other.committed_;
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() noexcept {
  if (folder_.valid() && !committed_) platform::remove_file_at(folder_, temp_name_);
  folder_.reset();
}

Result<CreatedTempFile> create_temp_file(const PreparedFolder& folder, std::string_view name) {
  if (!is_atomic_file_name(name)) return std::unexpected(invalid_destination_error());
  std::string target_name(name);
  KORVELIN_TRY(reject_reparse_point(folder.handle(), target_name));
  std::array<uint8_t, 8> random{};
  if (!fill_random(random)) return std::unexpected(storage_unavailable_error());
  uint64_t number = 0;
  for (uint8_t byte : random) number = (number << 8) | byte;
  std::string temp_name = temp_file_name(target_name, number);

  auto own_folder = platform::duplicate_handle(folder.handle());
  if (!own_folder) return std::unexpected(storage_unavailable_error());
  auto file = platform::create_new_file_at(folder.handle(), temp_name);
  if (!file) return std::unexpected(storage_unavailable_error());

  CreatedTempFile created{TempFile(), std::move(*file)};
  created.temp.folder_ = std::move(*own_folder);
  created.temp.folder_path_ = folder.path();
  created.temp.temp_name_ = std::move(temp_name);
  created.temp.target_name_ = std::move(target_name);
  return created;
}

Status commit_temp_file(TempFile& temp) {
  const platform::UniqueFd& folder = temp.folder_;
  const std::string& temp_name = temp.temp_name_;
  const std::string& target_name = temp.target_name_;
  if (!folder.valid() || temp.committed_) return std::unexpected(storage_unavailable_error());
  KORVELIN_TRY(reject_reparse_point(folder, target_name));
  KORVELIN_TRY(reject_reparse_point(folder, temp_name));
  // The regular file being replaced stays open across the move, so that the
  // move does not end it: the system then gives back its pages and blocks (a
  // whole artifact's, tens of milliseconds) when this handle is closed,
  // after the commit and off this thread.
  std::optional<platform::UniqueFd> previous;
  if (auto entry = platform::entry_at(folder, target_name); entry && entry->kind == platform::EntryKind::regular) {
    if (auto opened = platform::open_for_reading_at(folder, target_name)) previous = std::move(*opened);
  }
  if (!platform::rename_in_folder(folder, temp_name, target_name)) return std::unexpected(storage_unavailable_error());
  // The temporary name is gone now; nothing is left to remove.
  temp.committed_ = true;
  // The new file is in place from here on: a failed flush of the folder only
  // means the rename may not yet be durable, so the write still succeeds.
  if (!platform::sync_folder(folder)) {
    diag_line("[korvelin-security] warning folder_sync_failed file=" + target_name);
  }
  if (previous) platform::close_in_background(std::move(*previous));
  return {};
}

Status write_file_atomically(std::string_view path, std::span<const uint8_t> bytes) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::unexpected(invalid_destination_error());
  const std::string_view name = path.substr(slash + 1);
  const std::string folder_path = KORVELIN_TRY(validate_destination_folder(path.substr(0, slash)));
  // A refused name is known before any folder is created for it.
  if (name.empty() || !decode_utf8(name) || !is_atomic_file_name(name)) {
    return std::unexpected(invalid_destination_error());
  }
  const PreparedFolder folder = KORVELIN_TRY(prepare_destination_folder(folder_path));
  // No lock keeps other writers of these files out: only leftovers too old to
  // belong to a write still under way go.
  sweep_atomic_temporaries(folder, kAtomicFileNames, platform::SweepRule::stale_only, SweepWhen::first_in_run);

  CreatedTempFile created = KORVELIN_TRY(create_temp_file(folder, name));
  if (!platform::write_all(created.file, bytes) || !platform::sync_file(created.file) ||
      !platform::close_file(created.file)) {
    return std::unexpected(storage_unavailable_error());
  }
  return commit_temp_file(created.temp);
}

}  // namespace korvelin
