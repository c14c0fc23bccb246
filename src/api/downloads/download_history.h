#pragma once

// The local download history: one record per installed package, newest
// first, kept in "history.json" in the downloads state folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvelin {

inline constexpr const char* kHistoryFileName = "history.json";
inline constexpr const char* kDownloadHistoryUnavailable = "download_history_unavailable";
inline constexpr const char* kHistoryReadFailed = "Could not read local download history.";
inline constexpr const char* kHistoryUnreadable = "Local download history is unreadable.";

struct DownloadRecord {
  std::string id;
  std::string package_id;
  std::string title;
  std::optional<std::string> language;
  std::optional<std::string> zone;
  std::string version;
  std::string local_path;
  uint64_t completed_at = 0;  // unix seconds
  std::string status;          // "completed"
  std::optional<std::string> warning;
  bool operator==(const DownloadRecord&) const = default;
};

// Appends the record's compact JSON to `out`: "id", "packageId", "title",
// "language", "zone", "version", "localPath", "completedAt", "status" and,
// only when there is one, "warning".
void serialize_download_record(const DownloadRecord& record, std::string& out);

// "[" records separated by "," "]"; "[]" when empty.
std::string serialize_download_history(const std::vector<DownloadRecord>& records);

// The folder "KorvelinLauncher/downloads" in the local application-data
// folder; neither created nor checked here.
Result<std::string> downloads_state_dir();

// The stored records in file order. A file the file system reports nothing
// for is an empty history.
Result<std::vector<DownloadRecord>> load_download_history();

// Reads the text of "history.json": a JSON array of records.
Result<std::vector<DownloadRecord>> parse_download_history(std::string_view text);

}  // namespace korvelin
