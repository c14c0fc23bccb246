#pragma once

// The self-updater's one record of where its own update stands, with the
// release found by the last check and the verified package bytes, behind one
// short-held mutex. The mutex is held only to copy, compare, move or drop
// these values: never across a request, the install or an event. A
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

// Where the launcher's own update stands. The status record and the
// "korvelin://update-progress" payload carry the phase's text; a text that
// names no phase (one given from outside) is none of them.
enum class UpdatePhase { idle, checking, up_to_date, available, downloading, ready, installing, failed };

constexpr std::string_view update_phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::idle: return "idle";
    case UpdatePhase::checking: return "checking";
    case UpdatePhase::up_to_date: return "up_to_date";
    case UpdatePhase::available: return "available";
    case UpdatePhase::downloading: return "downloading";
    case UpdatePhase::ready: return "ready";
    case UpdatePhase::installing: return "installing";
    case UpdatePhase::failed: return "failed";
  }
  return update_phase_text(UpdatePhase::failed);  // no phase has another value
}

// The record's text of `phase`, and whether a record's text is `phase`.
inline std::string update_state_text(UpdatePhase phase) { return std::string(update_phase_text(phase)); }
inline bool is_update_phase(std::string_view state, UpdatePhase phase) { return state == update_phase_text(phase); }

inline constexpr std::string_view kUpdateBusyMessage = "An update operation is already in progress.";
inline constexpr std::string_view kUpdateNotAvailableMessage = "There is no update ready to download.";
inline constexpr std::string_view kUpdateNotReadyMessage = "The update has not been downloaded and verified.";
inline constexpr std::string_view kUpdateInitFailedMessage = "Korvelin could not initialize the updater.";
inline constexpr std::string_view kUpdateCheckFailedMessage = "Korvelin could not check for updates.";
inline constexpr std::string_view kUpdateDownloadFailedMessage = "Korvelin could not download or verify the update.";
inline constexpr std::string_view kUpdateInstallerFailedMessage = "Korvelin could not start the update installer.";

struct UpdateStatus {
  std::string state = update_state_text(UpdatePhase::idle);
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
