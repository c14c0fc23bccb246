#include "api/net/api_error.h"

#include <algorithm>
#include <array>
#include <string>

#include "api/net/json_limited.h"
#include "core/log.h"

namespace korvelin {

namespace {

// The catalogue's own codes among them are named through it.
constexpr auto kKnownServerCodes = std::to_array<std::string_view>({
    "access_denied",
    error_code_text(ErrorCode::account_disabled),
    "account_exists",
    error_code_text(ErrorCode::authentication_required),
    "CONTENT_MAINTENANCE",
    error_code_text(ErrorCode::content_access_denied),
    "content_maintenance",
    "content_maintenance_unavailable",
    error_code_text(ErrorCode::content_update_account_required),
    "content_update_busy",
    "content_update_entitlement_required",
    "content_update_lane_unavailable",
    error_code_text(ErrorCode::content_update_manifest_invalid),
    "content_update_release_not_found",
    "content_update_request_invalid",
    error_code_text(ErrorCode::content_update_stale),
    error_code_text(ErrorCode::content_update_state_invalid),
    error_code_text(ErrorCode::content_update_state_unavailable),
    "content_update_storage_unavailable",
    "content_update_unavailable",
    error_code_text(ErrorCode::device_conflict),
    error_code_text(ErrorCode::device_limit),
    "device_not_found",
    error_code_text(ErrorCode::device_revoked),
    error_code_text(ErrorCode::disk_space),
    error_code_text(ErrorCode::distribution_access_denied),
    error_code_text(ErrorCode::distribution_unavailable),
    error_code_text(ErrorCode::download_busy),
    error_code_text(ErrorCode::download_cancelled),
    "download_expired",
    "download_failed",
    error_code_text(ErrorCode::download_history_unavailable),
    error_code_text(ErrorCode::download_integrity_failed),
    "download_not_found",
    error_code_text(ErrorCode::download_storage_unavailable),
    error_code_text(ErrorCode::edge_rejected),
    "email_taken",
    "entitlement_required",
    error_code_text(ErrorCode::exact_package_access_denied),
    error_code_text(ErrorCode::exact_package_grant_expired),
    error_code_text(ErrorCode::exact_package_grant_revoked),
    error_code_text(ErrorCode::exact_package_unavailable),
    error_code_text(ErrorCode::invalid_catalog),
    error_code_text(ErrorCode::invalid_credentials),
    "invalid_cursor",
    error_code_text(ErrorCode::invalid_destination),
    error_code_text(ErrorCode::invalid_device),
    error_code_text(ErrorCode::invalid_device_identity),
    error_code_text(ErrorCode::invalid_device_proof),
    "invalid_release_kind",
    "invalid_request",
    error_code_text(ErrorCode::invalid_response),
    error_code_text(ErrorCode::invalid_session),
    "launcher_artifact_integrity_failed",
    error_code_text(ErrorCode::launcher_auth_unavailable),
    "launcher_registration_unavailable",
    "launcher_release_not_found",
    "launcher_update_request_invalid",
    "launcher_update_unavailable",
    "launcher_version_invalid",
    error_code_text(ErrorCode::malformed_response),
    error_code_text(ErrorCode::native_unavailable),
    error_code_text(ErrorCode::network_error),
    error_code_text(ErrorCode::outside_zel_account_blocked),
    "outside_zel_destination",
    error_code_text(ErrorCode::password_change_required),
    error_code_text(ErrorCode::platform_key_unavailable),
    error_code_text(ErrorCode::protected_download_abuse_blocked),
    error_code_text(ErrorCode::rate_limited),
    "refresh_token_expired",
    "refresh_token_invalid",
    "refresh_token_reuse",
    error_code_text(ErrorCode::registration_bootstrap_failed),
    "registration_conflict",
    error_code_text(ErrorCode::registration_invalid),
    "registration_proof_invalid",
    "registration_throttled",
    "registration_unavailable",
    "release_not_found",
    error_code_text(ErrorCode::server_unavailable),
    error_code_text(ErrorCode::session_busy),
    "session_expired",
    error_code_text(ErrorCode::timeout),
    error_code_text(ErrorCode::unauthorized),
    error_code_text(ErrorCode::update_busy),
    error_code_text(ErrorCode::update_failed),
    error_code_text(ErrorCode::update_not_available),
    error_code_text(ErrorCode::update_not_ready),
    "username_taken",
    error_code_text(ErrorCode::validation_error),
});

struct CodeMessage {
  std::string_view code;
  std::string_view message;
};

constexpr std::string_view kSignInAgainMessage = "Your sign-in session is no longer valid. Sign in again, then refresh the catalog.";
constexpr std::string_view kNoContentAccessMessage = "This account does not currently have access to Korvelin content.";
constexpr std::string_view kDeviceUnverifiedMessage = "This device identity could not be verified.";

constexpr auto kCodeMessages = std::to_array<CodeMessage>({
    {error_code_text(ErrorCode::account_disabled), "This Korvelin account is disabled."},
    {error_code_text(ErrorCode::authentication_required), kSignInAgainMessage},
    {error_code_text(ErrorCode::unauthorized), kSignInAgainMessage},
    {error_code_text(ErrorCode::content_access_denied), kNoContentAccessMessage},
    {error_code_text(ErrorCode::distribution_access_denied), kNoContentAccessMessage},
    {error_code_text(ErrorCode::device_conflict), "This device is already linked to another account."},
    {error_code_text(ErrorCode::device_limit), "This account has reached its device limit. Remove an unused device, then try again."},
    {error_code_text(ErrorCode::device_revoked), "This device has been revoked. Contact Korvelin support if this is unexpected."},
    {error_code_text(ErrorCode::distribution_unavailable), "The Korvelin catalog is temporarily unavailable. Please try again shortly."},
    {error_code_text(ErrorCode::invalid_credentials), "Your username/email or password is incorrect."},
    {error_code_text(ErrorCode::invalid_device), kDeviceUnverifiedMessage},
    {error_code_text(ErrorCode::invalid_device_proof), kDeviceUnverifiedMessage},
    {error_code_text(ErrorCode::launcher_auth_unavailable), "Korvelin sign-in is temporarily unavailable."},
});

constexpr std::string_view kTooManyAttemptsMessage = "Too many attempts. Please wait a moment and try again.";
constexpr std::string_view kTemporarilyUnavailableMessage = "Korvelin is temporarily unavailable. Please try again shortly.";
constexpr std::string_view kCatalogFailedMessage = "Korvelin could not load the catalog. Please try again.";
constexpr std::string_view kDownloadFailedMessage = "Could not download the content. Please retry.";
constexpr std::string_view kRequestFailedMessage = "Korvelin could not complete the request. Please retry.";

bool is_server_error(int status) { return status >= 500 && status <= 599; }

// The code found at "/error/code" when it is a string.
std::optional<std::string> body_code(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const Json* error = json_member(body, "error");
  if (error == nullptr || !error->is_object()) return std::nullopt;
  return json_string_member(*error, "code");
}

}  // namespace

std::span<const std::string_view> known_server_codes() { return kKnownServerCodes; }

bool is_known_server_code(std::string_view code) {
  return std::ranges::find(kKnownServerCodes, code) != kKnownServerCodes.end();
}

std::optional<std::string_view> code_message(std::string_view code) {
  for (const CodeMessage& entry : kCodeMessages) {
    if (entry.code == code) return entry.message;
  }
  return std::nullopt;
}

std::string_view fallback_message(int status, std::string_view label) {
  if (status == 429) return kTooManyAttemptsMessage;
  if (is_server_error(status)) return kTemporarilyUnavailableMessage;
  if (label == "catalog") return kCatalogFailedMessage;
  if (label.starts_with("download")) return kDownloadFailedMessage;
  return kRequestFailedMessage;
}

NativeError transport_error(const HttpError& error, std::string_view label) {
  // An answer came, but its head cannot be read: the same answer as for a
  // body that cannot be read, without a line.
  if (error.kind == HttpErrorKind::oversized_head) {
    return new_native_error(ErrorCode::malformed_response, kMalformedResponseMessage);
  }
  const bool timed_out = error.kind == HttpErrorKind::timeout;
  const std::string_view kind = error_code_text(timed_out ? ErrorCode::timeout : ErrorCode::network_error);
  diag_line("[korvelin-api] transport_failed context=" + std::string(label) + " kind=" + std::string(kind));
  return new_native_error(kind, timed_out ? kTimeoutMessage : kNetworkErrorMessage,
                          "transport=" + std::string(kind) + " context=" + std::string(label));
}

NativeError api_error_from_response(HttpResponse response, std::string_view label, std::string_view path,
                                    std::stop_token stop) {
  const int status = response.status();
  const std::string* mitigated = response.header("cf-mitigated");
  const bool edge_rejected = mitigated != nullptr && *mitigated == "challenge";

  std::optional<std::string> server_code;
  if (Result<Json> body = read_json_limited(std::move(response), stop)) server_code = body_code(*body);

  // A known code of the server's answer passes through as its text.
  std::string code;
  if (edge_rejected) {
    code = error_code_text(ErrorCode::edge_rejected);
  } else if (server_code && is_known_server_code(*server_code)) {
    code = *server_code;
  } else if (status == 401) {
    code = error_code_text(ErrorCode::authentication_required);
  } else if (status == 429) {
    code = error_code_text(ErrorCode::rate_limited);
  } else if (is_server_error(status)) {
    code = error_code_text(ErrorCode::server_unavailable);
  } else {
    code = error_code_text(ErrorCode::request_failed);
  }

  // A caller that is being cancelled drops the answer: nothing to log.
  if (!stop.stop_requested()) {
    diag_line("[korvelin-api] request_failed operation=" + std::string(label) + " path=" + std::string(path) +
              " status=" + std::to_string(status) + " code=" + code);
  }
  const std::string_view message = code_message(code).value_or(fallback_message(status, label));
  return new_native_error(code, message, "http_status=" + std::to_string(status));
}

}  // namespace korvelin
