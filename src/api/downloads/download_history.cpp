#include "api/downloads/download_history.h"

#include "core/json.h"
#include "platform/app_data.h"
#include "platform/file_presence.h"
#include "security/limited_read.h"

namespace korvelin {
namespace {

OrderedJson optional_text(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

// A text member that may be missing or null; anything else must be a string.
bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<DownloadRecord> record_from_json(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  DownloadRecord record;
  auto completed = json.find("completedAt");
  if (completed == json.end() || !completed->is_number_unsigned()) return std::nullopt;
  record.completed_at = completed->get<uint64_t>();
  const bool ok = read_text(json, "id", record.id) && read_text(json, "packageId", record.package_id) &&
                  read_text(json, "title", record.title) && read_text(json, "version", record.version) &&
                  read_text(json, "localPath", record.local_path) && read_text(json, "status", record.status) &&
                  read_optional_text(json, "language", record.language) &&
                  read_optional_text(json, "zone", record.zone) &&
                  read_optional_text(json, "warning", record.warning);
  if (!ok) return std::nullopt;
  return record;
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

Result<std::string> downloads_state_dir() {
  auto base = platform::local_app_data_folder();
  if (!base) return fail(base.error());
  return *base + "/KorvelinLauncher/downloads";
}

Result<std::vector<DownloadRecord>> parse_download_history(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json || !json->is_array()) return fail(kDownloadHistoryUnavailable, kHistoryUnreadable);
  std::vector<DownloadRecord> records;
  records.reserve(json->size());
  for (const auto& item : *json) {
    auto record = record_from_json(item);
    if (!record) return fail(kDownloadHistoryUnavailable, kHistoryUnreadable);
    records.push_back(std::move(*record));
  }
  return records;
}

Result<std::vector<DownloadRecord>> load_download_history() {
  auto folder = downloads_state_dir();
  if (!folder) return fail(folder.error());
  const std::string path = *folder + "/" + kHistoryFileName;
  if (!platform::path_has_metadata(path)) return std::vector<DownloadRecord>{};
  auto bytes = read_file_limited(path, kJsonStateFileLimit);
  if (!bytes) return fail(kDownloadHistoryUnavailable, kHistoryReadFailed);
  return parse_download_history(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace korvelin
