#pragma once

// Every error code of the native side, each spelled once: producers name an
// entry, and only the envelope and the logs turn it into text (through
// `error_code_text`). The sentences stay with the subsystem that owns them.

#include <cstddef>
#include <string_view>

namespace korvelin {

enum class ErrorCode {
  // Any subsystem.
  unexpected,
  cancelled,
  native_unavailable,
  validation_error,
  // Sign-in and session.
  unauthorized,
  invalid_credentials,
  registration_invalid,
  registration_bootstrap_failed,
  invalid_session,
  session_busy,
  password_change_required,
  outside_zel_account_blocked,
  protected_download_abuse_blocked,
  // Device identity.
  invalid_device_identity,
  platform_key_unavailable,
  // API exchanges.
  timeout,
  network_error,
  edge_rejected,
  authentication_required,
  rate_limited,
  server_unavailable,
  request_failed,
  invalid_response,
  malformed_response,
  // Catalog and content updates.
  invalid_catalog,
  content_update_stale,
  content_update_account_required,
  content_update_state_unavailable,
  content_update_state_invalid,
  content_update_manifest_invalid,
  // Downloads and their files.
  download_busy,
  download_cancelled,
  disk_space,
  download_integrity_failed,
  download_history_unavailable,
  invalid_destination,
  download_storage_unavailable,
  exact_package_access_denied,
  exact_package_grant_revoked,
  exact_package_grant_expired,
  exact_package_unavailable,
  // The launcher's own update.
  update_busy,
  update_failed,
  update_not_available,
  update_not_ready,
  // Codes of the API's answers that have a sentence of their own.
  account_disabled,
  content_access_denied,
  distribution_access_denied,
  device_conflict,
  device_limit,
  device_revoked,
  distribution_unavailable,
  invalid_device,
  invalid_device_proof,
  launcher_auth_unavailable,
};

// The code's text on the wire and in the logs.
constexpr std::string_view error_code_text(ErrorCode code) {
  using enum ErrorCode;
  switch (code) {
    case unexpected: return "unexpected";
    case cancelled: return "cancelled";
    case native_unavailable: return "native_unavailable";
    case validation_error: return "validation_error";
    case unauthorized: return "unauthorized";
    case invalid_credentials: return "invalid_credentials";
    case registration_invalid: return "registration_invalid";
    case registration_bootstrap_failed: return "registration_bootstrap_failed";
    case invalid_session: return "invalid_session";
    case session_busy: return "session_busy";
    case password_change_required: return "password_change_required";
    case outside_zel_account_blocked: return "outside_zel_account_blocked";
    case protected_download_abuse_blocked: return "protected_download_abuse_blocked";
    case invalid_device_identity: return "invalid_device_identity";
    case platform_key_unavailable: return "platform_key_unavailable";
    case timeout: return "timeout";
    case network_error: return "network_error";
    case edge_rejected: return "edge_rejected";
    case authentication_required: return "authentication_required";
    case rate_limited: return "rate_limited";
    case server_unavailable: return "server_unavailable";
    case request_failed: return "request_failed";
    case invalid_response: return "invalid_response";
    case malformed_response: return "malformed_response";
    case invalid_catalog: return "invalid_catalog";
    case content_update_stale: return "content_update_stale";
    case content_update_account_required: return "content_update_account_required";
    case content_update_state_unavailable: return "content_update_state_unavailable";
    case content_update_state_invalid: return "content_update_state_invalid";
    case content_update_manifest_invalid: return "content_update_manifest_invalid";
    case download_busy: return "download_busy";
    case download_cancelled: return "download_cancelled";
    case disk_space: return "disk_space";
    case download_integrity_failed: return "download_integrity_failed";
    case download_history_unavailable: return "download_history_unavailable";
    case invalid_destination: return "invalid_destination";
    case download_storage_unavailable: return "download_storage_unavailable";
    case exact_package_access_denied: return "exact_package_access_denied";
    case exact_package_grant_revoked: return "exact_package_grant_revoked";
    case exact_package_grant_expired: return "exact_package_grant_expired";
    case exact_package_unavailable: return "exact_package_unavailable";
    case update_busy: return "update_busy";
    case update_failed: return "update_failed";
    case update_not_available: return "update_not_available";
    case update_not_ready: return "update_not_ready";
    case account_disabled: return "account_disabled";
    case content_access_denied: return "content_access_denied";
    case distribution_access_denied: return "distribution_access_denied";
    case device_conflict: return "device_conflict";
    case device_limit: return "device_limit";
    case device_revoked: return "device_revoked";
    case distribution_unavailable: return "distribution_unavailable";
    case invalid_device: return "invalid_device";
    case invalid_device_proof: return "invalid_device_proof";
    case launcher_auth_unavailable: return "launcher_auth_unavailable";
  }
  return error_code_text(ErrorCode::unexpected);  // no entry has another value
}

// The last entry (keep it so when one is added): the entries are 0 to
// kErrorCodeCount - 1, which lets a test walk the catalogue.
inline constexpr ErrorCode kLastErrorCode = ErrorCode::launcher_auth_unavailable;
inline constexpr std::size_t kErrorCodeCount = static_cast<std::size_t>(kLastErrorCode) + 1;

}  // namespace korvelin
