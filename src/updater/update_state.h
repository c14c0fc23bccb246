#pragma once

// The self-updater's one record of where its own update stands, with the
// release found by the last check and the verified package bytes, behind one
// short-held mutex. The mutex is held only to copy, compare, move or drop
// these values: never across a request, the installer start or an event. A
// change is stored first and emitted afterwards, and the copy emitted is the
// copy stored.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "updater/updater.h"
#include "updater/updater_app.h"

namespace korvelin {

inline constexpr const char* kUpdateProgressEvent = "korvelin://update-progress";

inline constexpr const char* kUpdateStateIdle = "idle";
inline constexpr const char* kUpdateStateChecking = "checking";
inline constexpr const char* kUpdateStateUpToDate = "up_to_date";
inline constexpr const char* kUpdateStateAvailable = "available";
inline constexpr const char* kUpdateStateDownloading = "downloading";
inline constexpr const char* kUpdateStateReady = "ready";
inline constexpr const char* kUpdateStateInstalling = "installing";
inline constexpr const char* kUpdateStateFailed = "failed";

inline constexpr std::string_view kUpdateBusyMessage = "An update operation is already in progress.";
inline constexpr std::string_view kUpdateNotAvailableMessage = "There is no update ready to download.";
inline constexpr std::string_view kUpdateNotReadyMessage = "The update has not been downloaded and verified.";
inline constexpr std::string_view kUpdateInitFailedMessage = "Korvelin could not initialize the updater.";
inline constexpr std::string_view kUpdateCheckFailedMessage = "Korvelin could not check for updates.";
inline constexpr std::string_view kUpdateDownloadFailedMessage = "Korvelin could not download or verify the update.";
inline constexpr std::string_view kUpdateInstallerFailedMessage = "Korvelin could not start the update installer.";

struct UpdateStatus {
  std::string state = kUpdateStateIdle;
  std::optional<std::string> version;
  std::optional<uint64_t> bytes_received;
  std::optional<uint64_t> total_bytes;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

struct UpdateState {
  std::mutex mutex;  // held only to copy, compare, move or drop the fields
  UpdateStatus status;
  // The newer release of the last successful check, as the component gave it.
  std::optional<UpdateRelease> pending_update;
  // The complete package whose signature the component has verified.
  std::optional<std::vector<uint8_t>> downloaded_bytes;
};

std::shared_ptr<UpdateState> new_update_state();

// {"state","version","bytesReceived","totalBytes","error"}, absent values null.
std::string serialize_update_status(const UpdateStatus& status);

UpdateStatus update_status_snapshot(UpdateState& state);
// "checking", "downloading" or "installing", by exact text.
bool is_busy_update_state(std::string_view state);
bool update_is_busy(UpdateState& state);
// Replaces the status (not the release or the bytes); emits nothing.
UpdateStatus set_update_status(UpdateState& state, const UpdateStatus& status);
// Sends "korvelin://update-progress"; failures are dropped.
void emit_update_progress(const UpdaterApp& app, const UpdateStatus& status);

// Drops the release and the bytes, stores and emits "failed" with `message`
// and answers update_failed with it.
NativeError fail_update(const UpdaterApp& app, UpdateState& state, std::string_view message);

}  // namespace korvelin
