#pragma once

// The self-updater's one record of where its own update stands, with the
// release found by the last check and the verified package bytes, behind one
// short-held mutex.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/shell.h"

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

inline constexpr const char* kUpdateBusyMessage = "An update operation is already in progress.";
inline constexpr const char* kUpdateNotReadyMessage = "The update has not been downloaded and verified.";
inline constexpr const char* kUpdateInstallerFailedMessage = "Korvelin could not start the update installer.";

struct UpdateStatus {
  std::string state = kUpdateStateIdle;
  std::optional<std::string> version;
  std::optional<uint64_t> bytes_received;
  std::optional<uint64_t> total_bytes;
  std::optional<std::string> error;
  bool operator==(const UpdateStatus&) const = default;
};

// A release offered by the release endpoint, as the updater component
// answered it. Only its version is read outside the component.
struct PendingUpdate {
  std::string version;
};

// Starts the installer of a verified package. On success the process ends
// inside the call; an error means the installer could not be started.
using UpdateInstaller =
    std::function<std::expected<void, std::string>(const PendingUpdate&, std::span<const uint8_t>)>;

struct UpdateState {
  std::mutex mutex;  // held only to copy, compare, move or drop the fields
  UpdateStatus status;
  std::optional<PendingUpdate> pending_update;
  std::optional<std::vector<uint8_t>> downloaded_bytes;
  // The updater component's install step; none when this build has none.
  UpdateInstaller installer;
};

std::shared_ptr<UpdateState> new_update_state();

// {"state","version","bytesReceived","totalBytes","error"}, absent values null.
std::string serialize_update_status(const UpdateStatus& status);

UpdateStatus update_status_snapshot(UpdateState& state);
bool update_is_busy(UpdateState& state);
UpdateStatus set_update_status(UpdateState& state, const UpdateStatus& status);
// Sends "korvelin://update-progress"; failures are dropped.
void emit_update_progress(const shell::AppHandle& app, const UpdateStatus& status);

// Starts the installer of the downloaded, verified package. Main thread.
Result<UpdateStatus> install_downloaded_update(const shell::AppHandle& app, UpdateState& state);

}  // namespace korvelin
