/*
 * Reads a small file into memory with a bound that holds even if the file grows meanwhile. The
 * path is split at its last slash, the folder is validated and prepared, and the name is then
 * looked up and opened relative to that folder's handle.
 */
#include "security/limited_read.h"

#include <algorithm>
#include <string>

#include "platform/file_system.h"
#include "security/destination_folder.h"
#include "security/file_errors.h"
#include "security/prepared_folder.h"

namespace korvelin {

namespace {

using platform::EntryKind;

std::unexpected<NativeError> refuse() { return std::unexpected(invalid_destination_error()); }
std::unexpected<NativeError> unavailable() { return std::unexpected(storage_unavailable_error()); }

}  // namespace

Result<std::vector<uint8_t>> read_file_limited(std::string_view path, uint64_t limit) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return refuse();
  const std::string folder_path = KORVELIN_TRY(validate_destination_folder(path.substr(0, slash)));
  const std::string name(path.substr(slash + 1));
  if (name.empty()) return refuse();
  const PreparedFolder folder = KORVELIN_TRY(prepare_destination_folder(folder_path));

  // Look before opening: a device or FIFO is never opened at all.
  auto entry = platform::entry_at(folder.handle(), name);
  if (!entry) return entry.error() == platform::FsError::wrong_kind ? refuse() : unavailable();
  if (entry->kind != EntryKind::regular) return refuse();

  auto file = platform::open_for_reading_at(folder.handle(), name);
  if (!file) return file.error() == platform::FsError::is_link ? refuse() : unavailable();
  // The name may have come to mean another file since the look above, so kind and size are taken
  // from the opened file itself.
  auto info = platform::entry_of(*file);
  if (!info) return unavailable();
  if (info->kind != EntryKind::regular || info->size > limit) return refuse();

  // Ask for one byte past the limit so growth after the size check shows.
  const uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  // The spare byte lets an unchanged file finish in one pass: 10 bytes read into a buffer of 11
  // leave it unfilled, which ends the loop.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(info->size + 1, cap)));
  size_t filled = 0;
  for (;;) {
    auto n = platform::read_up_to(*file, std::span(bytes).subspan(filled));
    if (!n) return unavailable();
    filled += *n;
    // A full buffer below the cap means the file has grown, so the buffer doubles, from 11 to 22,
    // but never beyond the cap.
    if (filled < bytes.size() || bytes.size() >= cap) break;
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(uint64_t{bytes.size()} * 2, cap)));
  }
  if (filled > limit) return unavailable();
  bytes.resize(filled);
  return bytes;
}

}  // namespace korvelin
