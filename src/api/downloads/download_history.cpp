#include "api/downloads/download_history.h"

#include <algorithm>

#include "core/json.h"
#include "platform/app_data.h"
#include "platform/file_presence.h"
#include "security/atomic_file.h"
#include "security/destination_folder.h"
#include "security/folder_lock.h"
#include "security/limited_read.h"
#include "security/prepared_folder.h"
#include "security/temp_sweep.h"

namespace korvelin {
namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::optional<DownloadRecord> record_from_json(const Json& json) {
  auto id = json_string_member(json, "id");
  auto package_id = json_string_member(json, "packageId");
  auto title = json_string_member(json, "title");
  auto language = json_optional_string_member(json, "language");
  auto zone = json_optional_string_member(json, "zone");
  auto version = json_string_member(json, "version");
  auto local_path = json_string_member(json, "localPath");
  auto completed_at = json_u64_member(json, "completedAt");
  auto status = json_string_member(json, "status");
  auto warning = json_optional_string_member(json, "warning");
  const bool ok = id && package_id && title && language && zone && version && local_path && completed_at && status &&
                  warning;
  if (!ok) return std::nullopt;
  return DownloadRecord{std::move(*id),         std::move(*package_id), std::move(*title), std::move(*language),
                        std::move(*zone),       std::move(*version),    std::move(*local_path), *completed_at,
                        std::move(*status),     std::move(*warning)};
}

}  // namespace

void serialize_download_record(const DownloadRecord& record, std::string& out) {
  OrderedJson json = OrderedJson::object();
  json["id"] = record.id;
  json["packageId"] = record.package_id;
  json["title"] = record.title;
  json["language"] = optional_text(record.language);
  json["zone"] = optional_text(record.zone);
  json["version"] = record.version;
  json["localPath"] = record.local_path;
  json["completedAt"] = record.completed_at;
  json["status"] = record.status;
  if (record.warning) json["warning"] = *record.warning;
  out += to_compact_json(json);
}

std::string serialize_download_history(const std::vector<DownloadRecord>& records) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i) out += ',';
    serialize_download_record(records[i], out);
  }
  out += ']';
  return out;
}

Result<std::vector<DownloadRecord>> parse_download_history(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json || !json->is_array()) return fail(ErrorCode::download_history_unavailable, kHistoryUnreadableMessage);
  std::vector<DownloadRecord> records;
  records.reserve(json->size());
  for (const auto& item : *json) {
    auto record = record_from_json(item);
    if (!record) return fail(ErrorCode::download_history_unavailable, kHistoryUnreadableMessage);
    records.push_back(std::move(*record));
  }
  return records;
}

Result<std::vector<DownloadRecord>> load_download_history() {
  const std::string folder = KORVELIN_TRY(downloads_state_dir());
  const std::string path = folder + "/" + kHistoryFileName;
  // Only a history that is not there is empty. One that cannot even be looked
  // up (a refused search, an I/O error) must not read as empty, or the next
  // append would replace it.
  switch (platform::look_up_path(path)) {
    case platform::PathLookup::not_found:
      return std::vector<DownloadRecord>{};
    case platform::PathLookup::failed:
      return fail(ErrorCode::download_history_unavailable, kHistoryReadFailedMessage);
    case platform::PathLookup::found:
      break;
  }
  auto bytes = read_file_limited(path, kJsonStateFileLimit);
  if (!bytes) return fail(ErrorCode::download_history_unavailable, kHistoryReadFailedMessage);
  return parse_download_history(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::vector<DownloadRecord> history_with(std::vector<DownloadRecord> records, const DownloadRecord& record) {
  std::vector<DownloadRecord> out;
  out.reserve(std::min(records.size() + 1, kHistoryRecordLimit));
  out.push_back(record);
  for (auto& stored : records) {
    if (out.size() == kHistoryRecordLimit) break;
    const bool same_install = stored.package_id == record.package_id && stored.local_path == record.local_path;
    if (!same_install) out.push_back(std::move(stored));
  }
  return out;
}

Status append_download_history(const DownloadRecord& record, std::chrono::milliseconds lock_wait) {
  const std::string folder = KORVELIN_TRY(downloads_state_dir());
  const std::string validated = KORVELIN_TRY(validate_destination_folder(folder));
  // Both stay held until the end of the append, on every path.
  const PreparedFolder prepared = KORVELIN_TRY(prepare_destination_folder(validated));
  const FolderLock lock = KORVELIN_TRY(acquire_folder_lock_waiting(prepared, kHistoryLockName, lock_wait));
  // Every writer of the history holds this lock: a temporary of it still here
  // was left by an append that died.
  const std::string_view history[] = {kHistoryFileName};
  sweep_atomic_temporaries(prepared, history, platform::SweepRule::lock_held);
  std::vector<DownloadRecord> stored = KORVELIN_TRY(load_download_history());
  const auto records = history_with(std::move(stored), record);
  const std::string target_folder = KORVELIN_TRY(downloads_state_dir());
  std::string text;
  try {
    text = serialize_download_history(records);
  } catch (...) {
    return fail(ErrorCode::download_history_unavailable, kHistorySaveFailedMessage);
  }
  return write_file_atomically(target_folder + "/" + kHistoryFileName, text);
}

}  // namespace korvelin
