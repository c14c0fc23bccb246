#include "api/downloads/download_pipeline.h"

#include <span>

#include "api/auth/signed_in_api.h"
#include "api/content/content_lanes.h"
#include "api/content/content_update.h"
#include "api/downloads/artifact_checks.h"
#include "api/downloads/destinations.h"
#include "api/downloads/grants.h"
#include "api/identity/device_identity.h"
#include "api/identity/device_proof.h"
#include "api/net/json_limited.h"
#include "api/state/api_state.h"
#include "security/folder_lock.h"
#include "security/prepared_folder.h"
#include "security/temp_sweep.h"

namespace korvelin {
namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The lane release the request names, byte for byte, first in stored order.
const ContentUpdateRelease* matching_release(const ContentLaneState& lane, const DownloadInput& input) {
  for (const ContentUpdateRelease& release : lane.releases) {
    if (release.release_id == input.package_id && release.package_code == input.package_code &&
        release.version == input.version) {
      return &release;
    }
  }
  return nullptr;
}

// The exact-grant route: a renewal of its own, then the grants of the
// locale with the fresh token, then the decision.
Result<AuthorizationTarget> exact_grant_target(ApiState& state, const DownloadInput& input, const std::string& locale,
                                               std::stop_token stop) {
  const ApiEndpoint fresh = KORVELIN_TRY(signed_in_api(state, state.api_http, {}, stop));
  if (stop.stop_requested()) return fail(download_cancelled());
  const auto items = KORVELIN_TRY(fetch_exact_grants(fresh.client, fresh.base, locale, *fresh.bearer_token, stop));
  const ExactGrant grant = KORVELIN_TRY(map_exact_grant_state(items, input, locale));
  return AuthorizationTarget{grant.manifest.content_locale, grant.manifest.deployment_id, grant.release.release_id};
}

// The signed authorisation request and the address it answers, checked.
Result<Url> authorize_download(ApiState& state, const DeviceIdentity& identity, std::string_view path,
                               const std::string& body, const std::string& access_token, std::stop_token stop) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const RequestProof proof = KORVELIN_TRY(build_request_proof(identity, "POST", path, access_token, bytes));

  const ApiRequest request{.method = "POST",
                           .path = path,
                           .label = kAuthorizationLabel,
                           .body = body,  // the very bytes that were signed
                           .headers = {{std::string(kDeviceTimestampHeader), std::to_string(proof.timestamp)},
                                       {std::string(kDeviceNonceHeader), proof.nonce},
                                       {std::string(kDeviceProofHeader), proof.signature}},
                           .failures = {.stopped = download_cancelled()}};
  const Json answer = KORVELIN_TRY(api_json(api_endpoint(state, access_token), request, stop));
  const auto url = json_string_member(answer, "downloadUrl");
  if (!url) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  return validate_download_url(*url, state.origin.origin, state.origin.allow_http);
}

}  // namespace

std::optional<std::string> content_locale_for_language(const std::optional<std::string>& language) {
  if (!language) return std::nullopt;
  if (*language == "EN") return "en";
  if (*language == "RU") return "ru";
  if (*language == "CN") return "zh-CN";
  return std::nullopt;
}

Result<std::string> authorization_body(const AuthorizationTarget& target, const DestinationObservation& observation) {
  // `Json` keeps object keys in ascending byte order at every level.
  const Json body{
      {"contentLocale", target.content_locale},
      {"deploymentId", target.deployment_id},
      {"destinationObservation",
       Json{{"destinationPath", observation.destination_path},
            {"observationId", observation.observation_id},
            {"zelRoot", observation.zel_root}}},
      {"releaseId", target.release_id},
  };
  try {
    return body.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (...) {
    return fail(ErrorCode::native_unavailable, kAuthorizationBodyMessage);
  }
}

Result<DownloadRecord> run_content_download(ApiState& state, const EventSink& sink, const DownloadInput& input,
                                            const std::string& destination_folder, const std::string& access_token,
                                            std::stop_token stop, const TransferClocks& clocks) {
  // Declaration order is the order of taking; the values go away in reverse,
  // which is the release order: the transfer's own resources inside
  // fetch_and_install_artifact first, then the lock, then the folders.
  const PreparedFolder destination = KORVELIN_TRY(prepare_destination_folder(destination_folder));
  const PreparedFolder zel_root = KORVELIN_TRY(prepare_destination_folder(state.zel_root));

  DestinationObservation observation;
  observation.observation_id = input.request_id;
  observation.zel_root = KORVELIN_TRY(resolve_download_destination(zel_root));
  std::string resolved_destination = KORVELIN_TRY(resolve_download_destination(destination));
  observation.destination_path =
      without_trailing_slashes(std::move(resolved_destination)) + "/" + std::string(kWaypointsFileName);

  const FolderLock download_lock = KORVELIN_TRY(acquire_folder_lock(destination, kDownloadLockName));
  // Every writer of "waypoints.json" here holds this lock: whatever
  // temporary of it is still in the folder was left by a run that died.
  const std::string_view waypoints[] = {kWaypointsFileName};
  sweep_atomic_temporaries(destination, waypoints, platform::SweepRule::lock_held);
  const DeviceIdentity identity = KORVELIN_TRY(load_or_create_device_identity());

  const auto locale = content_locale_for_language(input.language);
  if (!locale) return fail(ErrorCode::content_update_stale, kLanguageStaleMessage);

  if (auto checked = check_content_update_locked(state, *locale, stop); !checked) {
    return fail(stop.stop_requested() ? download_cancelled() : std::move(checked.error()));
  }
  const std::optional<ContentLaneState> lane = KORVELIN_TRY(account_content_lane(state, *locale));

  AuthorizationTarget target;
  std::string_view authorization_path;
  const ContentUpdateRelease* release = lane ? matching_release(*lane, input) : nullptr;
  if (release) {
    target = {lane->content_locale, lane->deployment_id, release->release_id};
    authorization_path = kLaneAuthorizationPath;
  } else {
    auto granted = exact_grant_target(state, input, *locale, stop);
    if (!granted) return fail(stop.stop_requested() ? download_cancelled() : std::move(granted.error()));
    target = std::move(*granted);
    authorization_path = kGrantAuthorizationPath;
  }

  const std::string body = KORVELIN_TRY(authorization_body(target, observation));
  const Url artifact = KORVELIN_TRY(authorize_download(state, identity, authorization_path, body, access_token, stop));

  const ArtifactTransfer transfer{state.download_http, state.download_state, sink, input, access_token,
                                  identity, destination, artifact, clocks};
  return fetch_and_install_artifact(transfer, stop);
}

}  // namespace korvelin
