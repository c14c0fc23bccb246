#pragma once

// The download pipeline: one accepted download request turned into an
// installed "waypoints.json" and its record. It prepares and locks the
// destination, brings the account's content lane up to date, chooses how
// the package is authorised (the lane or an exact-package grant), asks for a
// device-signed download authorisation and hands the answered address to the
// artifact transfer.
//
// Lock order: ".korvelin-download.lock" of the destination, held to the end
// of the run; inside it the content mutex and, through the renewals, the
// sign-in mutex and ".korvelin-auth.lock"; at the end the download slot's
// mutex, briefly; then ".korvelin-history.lock". No ordinary mutex is held
// across a wait. Everything the run holds is owned by values on its own
// stack, so a run that fails or is stopped releases all of it, the
// temporary file before the download lock.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/downloads/artifact_transfer.h"
#include "api/downloads/download_history.h"
#include "api/downloads/download_input.h"
#include "core/error.h"
#include "core/event_sink.h"

namespace korvelin {

struct ApiState;

inline constexpr std::string_view kLaneAuthorizationPath = "/v2/distribution/content/update/downloads";
inline constexpr std::string_view kGrantAuthorizationPath = "/v2/distribution/content/grants/downloads";
inline constexpr std::string_view kAuthorizationLabel = "download_authorization";
inline constexpr std::string_view kLanguageStaleMessage =
    "The selected catalog language is invalid. Refresh the catalog and retry.";
inline constexpr std::string_view kAuthorizationBodyMessage = "Could not create the update authorization request.";

// "EN" -> "en", "RU" -> "ru", "CN" -> "zh-CN", byte for byte; anything else none.
std::optional<std::string> content_locale_for_language(const std::optional<std::string>& language);

// Where the server is told the file will land.
struct DestinationObservation {
  std::string destination_path;  // resolved destination, trailing "/" removed, + "/waypoints.json"
  std::string observation_id;    // the request id
  std::string zel_root;          // the resolved zel root
};

// The three values an authorisation names.
struct AuthorizationTarget {
  std::string content_locale;
  std::string deployment_id;
  std::string release_id;
};

// The body exactly as it is signed and sent: compact UTF-8, the keys of both
// objects in ascending byte order. Fails (native_unavailable) only for text
// that is not UTF-8.
Result<std::string> authorization_body(const AuthorizationTarget& target, const DestinationObservation& observation);

// The whole run. `destination_folder` is the folder `check_chosen_folder`
// answered for the input when the command checked it, and `access_token` the
// token the command's sign-in gate passed with; it signs the authorisation
// request and the transfer. A stop request ends the run at its next wait with
// every resource released and "waypoints.json" untouched.
Result<DownloadRecord> run_content_download(ApiState& state, const EventSink& sink, const DownloadInput& input,
                                            const std::string& destination_folder, const std::string& access_token,
                                            std::stop_token stop = {}, const TransferClocks& clocks = {});

}  // namespace korvelin
