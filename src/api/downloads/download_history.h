#pragma once

// The local download history: one record per package and installed file,
// newest first, kept in "history.json" in the downloads state folder. Every
// download writes the same file name into its folder, so the newest record of
// a file is the package that file holds now; a package installed into two
// folders keeps a record for each, so neither folder loses the record that
// says what it holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/app_data.h"

namespace korvelin {

inline constexpr const char* kHistoryFileName = "history.json";
inline constexpr std::string_view kHistoryReadFailedMessage = "Could not read local download history.";
inline constexpr std::string_view kHistoryUnreadableMessage = "Local download history is unreadable.";
inline constexpr std::string_view kHistorySaveFailedMessage = "Could not save local download history.";
inline constexpr std::size_t kHistoryRecordLimit = 1000;
// How long an append waits for another launcher's append (one read and one
// write of the file) before it gives up.
inline constexpr std::chrono::milliseconds kHistoryLockWait{5000};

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
using platform::downloads_state_dir;

// The stored records in file order. Only a missing file (or folder) is an
// empty history: any other failure to look the file up, to read it or to
// parse it is download_history_unavailable.
Result<std::vector<DownloadRecord>> load_download_history();

// The history after adding `record`: first, every earlier record of its
// packageId installed into its localPath (both byte for byte) removed, the
// others in their order, cut to the newest kHistoryRecordLimit. Records of the
// same package in other files stay.
std::vector<DownloadRecord> history_with(std::vector<DownloadRecord> records, const DownloadRecord& record);

// Adds one record under ".korvelin-history.lock" in the downloads state
// folder (created when missing). A lock held by another launcher is waited
// for up to `lock_wait`, so two installations finishing at once both keep
// their record; still held then, the append fails with download_busy. The
// caller holds no sign-in or content lock meanwhile. A history that cannot be
// read or parsed is never replaced: the append fails with that error and the
// file stays as it was.
Status append_download_history(const DownloadRecord& record, std::chrono::milliseconds lock_wait = kHistoryLockWait);

// Reads the text of "history.json": a JSON array of records.
Result<std::vector<DownloadRecord>> parse_download_history(std::string_view text);

}  // namespace korvelin
