/*
 * Remembers, in one small file, the last version for which an update exit was attempted, and tells
 * whether a given version is that one. The file is opened and locked, its JSON string is read and
 * compared, and a different version replaces it and is flushed before first_try is returned. Only
 * one version is kept: after 1.2 and then 1.3 are recorded, 1.2 counts as a first try again.
 */
#include "update_exit/exit_attempt_marker.h"

#include <array>
#include <cstdint>

#include "config/app_config.h"
#include "core/json.h"
#include "platform/app_data.h"
#include "platform/file_system.h"
#include "security/path_text.h"

namespace korvelin {
namespace {

using platform::FsError;

std::string failure(std::string_view step, FsError error) {
  std::string text(step);
  switch (error) {
    case FsError::not_found: return text + ": not found";
    case FsError::already_exists: return text + ": already exists";
    case FsError::is_link: return text + ": a link is in the way";
    case FsError::wrong_kind: return text + ": not a regular file or folder";
    case FsError::busy: return text + ": held by another process";
    case FsError::failed: break;
  }
  return text + ": failed";
}

TextResult<std::string> read_all(const platform::UniqueFd& file) {
  std::string content;
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    auto n = platform::read_up_to(file, buffer);
    if (!n) return std::unexpected(failure("cannot read the attempt marker", n.error()));
    content.append(reinterpret_cast<const char*>(buffer.data()), *n);
    // A read that does not fill the buffer counts as the end. Content of exactly 4096 bytes takes
    // a second read, which returns 0.
    if (*n < buffer.size()) return content;
  }
}

// Damaged content is reported as an error and not treated as a missing record.
TextResult<std::string> recorded_version(std::string_view content) {
  if (!is_valid_utf8(content)) return fail_text("attempt marker is not valid UTF-8");
  auto value = parse_json_strict(content);
  if (!value) return fail_text("attempt marker is not one JSON value");
  if (!value->is_string()) return fail_text("attempt marker is not a JSON string");
  return value->get<std::string>();
}

}  // namespace

TextResult<std::string> exit_attempt_folder() {
  auto base = platform::local_app_data_folder();
  if (!base) return fail_text("local application data folder is not available");
  std::string folder = *base;
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += kIdentifier;
  return folder;
}

TextResult<ExitAttempt> record_update_exit_attempt(const std::string& folder, std::string_view version) {
  auto dir = platform::open_folder_path(folder, platform::FolderWalk::create);
  if (!dir) return std::unexpected(failure("cannot create the local data folder", dir.error()));
  auto file = platform::open_read_write_at(*dir, std::string(kExitAttemptFileName));
  if (!file) return std::unexpected(failure("cannot open the attempt marker", file.error()));
  // The lock covers the read, the comparison and the rewrite of this
  // process; it goes with the descriptor on every path.
  if (auto locked = platform::try_lock_exclusive(*file); !locked) {
    return std::unexpected(failure("cannot lock the attempt marker", locked.error()));
  }

  const std::string content = KORVELIN_TRY(read_all(*file));
  // An empty file means no recorded attempt, which also covers a run that stopped between emptying
  // and writing it.
  if (!content.empty() && KORVELIN_TRY(recorded_version(content)) == version) return ExitAttempt::already_tried;

  std::string text;
  // The text is made before the file is emptied, so a version that cannot be encoded leaves the
  // old record in place. dump() throws on invalid UTF-8.
  try {
    text = Json(std::string(version)).dump();
  } catch (const std::exception&) {
    return fail_text("version is not valid UTF-8");
  }
  // Reading left the file position at the end; without the rewind the new text would not start at
  // the beginning.
  if (auto emptied = platform::truncate_and_rewind(*file); !emptied) {
    return std::unexpected(failure("cannot empty the attempt marker", emptied.error()));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (auto written = platform::write_all(*file, {bytes, text.size()}); !written) {
    return std::unexpected(failure("cannot write the attempt marker", written.error()));
  }
  // first_try is reported only after the flush succeeds, so the caller does not act on an attempt
  // that was not recorded.
  if (auto synced = platform::sync_file(*file); !synced) {
    return std::unexpected(failure("cannot flush the attempt marker", synced.error()));
  }
  return ExitAttempt::first_try;
}

TextResult<ExitAttempt> record_update_exit_attempt(std::string_view version) {
  return record_update_exit_attempt(KORVELIN_TRY(exit_attempt_folder()), version);
}

}  // namespace korvelin
