#include "api/auth/session_file.h"

#include <cstdio>

#include "api/identity/device_identity.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/secret_buffer.h"
#include "platform/file_presence.h"
#include "security/atomic_file.h"
#include "security/path_text.h"

namespace korvelin {
namespace {
constexpr std::string_view kSaveFailedMessage = "Could not save the protected session.";
constexpr std::string_view kNotUtf8Message = "The protected session is invalid. Please sign in again.";
constexpr std::string_view kInvalidMessage = "The protected session is invalid.";
constexpr std::string_view kRemoveFailedMessage =
    "Could not remove the saved session. Check Windows application-folder permissions before closing the launcher.";

constexpr uint64_t kSessionFileLimit = 65536;

// Wipes every string held by a parsed value before it is dropped.
void wipe_strings(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) wipe_strings(item);
  }
}

Result<std::string> current_session_file_path() {
  const std::string identity_path = KORVELIN_TRY(device_identity_path());
  return session_file_path(identity_path);
}

}  // namespace

std::optional<std::string> session_plaintext(std::string_view device_id, std::string_view refresh_token) {
  if (!is_valid_utf8(device_id) || !is_valid_utf8(refresh_token)) return std::nullopt;
  std::string out;
  // Room for the worst case: every byte written as a six-character escape.
  out.reserve(128 + 6 * (device_id.size() + refresh_token.size()));
  out += "{\"deviceId\":";
  append_json_string(out, device_id);
  out += ",\"refreshToken\":";
  append_json_string(out, refresh_token);
  out += "}";
  return out;
}

std::optional<PersistedSession> decode_persisted_session(std::string_view plaintext) {
  auto parsed = parse_json_strict(plaintext);
  if (!parsed) return std::nullopt;
  std::optional<PersistedSession> record;
  if (parsed->is_object()) {
    // Copy the texts only when the record is whole, so that no copy of the
    // token is dropped unwiped on the way to a refusal.
    const Json* device_id = json_member(*parsed, "deviceId");
    const Json* refresh_token = json_member(*parsed, "refreshToken");
    if (device_id != nullptr && device_id->is_string() && refresh_token != nullptr && refresh_token->is_string()) {
      record = PersistedSession{device_id->get<std::string>(), refresh_token->get<std::string>()};
    }
  }
  wipe_strings(*parsed);
  return record;
}

std::string session_file_path(std::string_view identity_path) {
  const size_t slash = identity_path.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : identity_path.substr(0, slash + 1);
  return std::string(folder) + std::string(kSessionFileName);
}

Status save_session(std::string device_id, std::string refresh_token) {
  auto text = session_plaintext(device_id, refresh_token);
  wipe(device_id);
  wipe(refresh_token);
  if (!text) return fail(ErrorCode::native_unavailable, kSaveFailedMessage);
  auto sealed = dpapi_transform(as_bytes(*text), DpapiDirection::protect);
  wipe(*text);  // before any way out
  const std::vector<uint8_t> blob = KORVELIN_TRY(std::move(sealed));

  const std::string path = KORVELIN_TRY(current_session_file_path());
  // The writer's own error is not passed on.
  if (!write_file_atomically(path, encode_base64(blob))) return fail(ErrorCode::native_unavailable, kSaveFailedMessage);
  return {};
}

Result<std::optional<PersistedSession>> read_saved_session() {
  const std::string path = KORVELIN_TRY(current_session_file_path());
  if (!platform::path_has_metadata(path)) return std::optional<PersistedSession>();

  const std::vector<uint8_t> blob = KORVELIN_TRY(read_canonical_base64_file(
      path, kSessionFileLimit, new_native_error(ErrorCode::invalid_session, kNotUtf8Message),
      new_native_error(ErrorCode::invalid_session, kInvalidMessage)));

  std::vector<uint8_t> unprotected = KORVELIN_TRY(dpapi_transform(blob, DpapiDirection::unprotect));
  SecretBuffer plaintext(std::move(unprotected));
  auto record = decode_persisted_session(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!record) return fail(ErrorCode::invalid_session, kInvalidMessage);
  return record;
}

Status remove_saved_session() {
  const std::string path = KORVELIN_TRY(current_session_file_path());
  if (platform::remove_file(path) == platform::RemoveOutcome::failed) {
    return fail(ErrorCode::native_unavailable, kRemoveFailedMessage);
  }
  return {};
}

}  // namespace korvelin
