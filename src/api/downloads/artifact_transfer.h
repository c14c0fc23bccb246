#pragma once

// The second half of a download: the device-signed fetch of the artifact
// into a temporary file beside "waypoints.json", its verification, the
// replacement of "waypoints.json" under the download slot's lock, the
// history record and the "completed" event.
//
// Lock order: the caller holds the destination's ".korvelin-download.lock"
// throughout; the slot's mutex is taken once, for the cancel check and the
// replacement, and never across a wait; the history lock file comes after it.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/downloads/download_history.h"
#include "api/downloads/download_input.h"
#include "api/identity/device_identity.h"
#include "api/net/http_client.h"
#include "api/state/download_slot.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/url.h"
#include "security/prepared_folder.h"

namespace korvelin {

inline constexpr std::string_view kTransferLabel = "download_transfer";
// The path text of the artifact route in diagnostics, never the real id.
inline constexpr std::string_view kArtifactRouteText = "/v2/distribution/downloads/{id}/artifact";
inline constexpr std::string_view kWaypointsFileName = "waypoints.json";
// "downloading" is sent at most this often after the first one.
inline constexpr std::chrono::nanoseconds kProgressInterval = std::chrono::milliseconds(100);

inline constexpr std::string_view kWriteFailedMessage =
    "Could not write the content. Check disk space and folder permissions, then retry.";
inline constexpr std::string_view kFlushFailedMessage = "Could not finish saving the content. Please retry.";
inline constexpr std::string_view kDownloadCancelledMessage = "Download cancelled. The previous waypoint file was kept.";
// download_cancelled with kDownloadCancelledMessage: how every stage of a
// download answers a stop or a cancel.
NativeError download_cancelled();
inline constexpr const char* kHistoryWarning =
    "Content was installed and verified, but download history could not be saved.";
inline constexpr std::string_view kHistoryFailedLine = "[korvelin-api] history_save_failed installation_completed=true";

// Where the stage reads time: the monotonic clock paces the progress events,
// the system clock stamps the record.
struct TransferClocks {
  std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
  std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
};

// What the stage borrows from the pipeline for one run.
struct ArtifactTransfer {
  const HttpClient& download_http;
  DownloadSlot& slot;
  const EventSink& sink;
  const DownloadInput& input;
  const std::string& access_token;
  const DeviceIdentity& identity;
  const PreparedFolder& folder;  // the destination, locked by the caller
  const Url& artifact;           // as `validate_download_url` answered it
  const TransferClocks& clocks;
};

// The path the request proof signs: the address's path, with "?" and its
// query when it has one.
std::string artifact_proof_path(const Url& artifact);

// The record of an installation made now: id packageId + "-" + unix
// milliseconds, completedAt unix seconds of a later reading (0 before 1970).
DownloadRecord make_download_record(const DownloadInput& input, const PreparedFolder& folder,
                                    const TransferClocks& clocks);

// Fetches, verifies and installs the artifact. Every failure, and a stop
// requested during a wait, leaves "waypoints.json" as it was and removes the
// temporary file before answering. A stop is answered as download_cancelled;
// the caller decides what the user sees.
Result<DownloadRecord> fetch_and_install_artifact(const ArtifactTransfer& transfer, std::stop_token stop = {});

}  // namespace korvelin
