#include "api/auth/auth_wire.h"

#include "core/uuid.h"

namespace korvelin {

namespace {

constexpr uint64_t kMinAccessSeconds = 60;
constexpr uint64_t kMaxAccessSeconds = 900;
constexpr std::size_t kMinChallengeBytes = 32;
constexpr std::size_t kMaxChallengeBytes = 256;
constexpr int64_t kMinChallengeSeconds = 30;
constexpr int64_t kMaxChallengeSeconds = 300;

// The text member `key` of the object member `outer` (a member of another
// type has no members).
std::optional<std::string> nested_string_member(const Json& object, std::string_view outer, std::string_view key) {
  const Json* inner = json_member(object, outer);
  return inner != nullptr ? json_string_member(*inner, key) : std::nullopt;
}

}  // namespace

std::optional<LoginResponse> decode_login_response(const Json& body) {
  auto access = json_string_member(body, "accessToken");
  auto refresh = json_string_member(body, "refreshToken");
  auto expires = json_u64_member(body, "accessExpiresIn");
  auto device = nested_string_member(body, "device", "id");
  if (!access || !refresh || !expires || !device) return std::nullopt;
  return LoginResponse{std::move(*access), std::move(*refresh), *expires, std::move(*device)};
}

std::optional<SessionResponse> decode_session_response(const Json& body) {
  const Json* account = json_member(body, "account");
  if (account == nullptr || !account->is_object()) return std::nullopt;
  auto account_id = json_optional_string_member(*account, "id");
  auto username = json_string_member(*account, "username");
  auto device = nested_string_member(body, "device", "id");
  auto plan = nested_string_member(body, "plan", "code");
  auto content_access = json_bool_member(body, "contentAccess");
  auto change_required = json_bool_member(body, "passwordChangeRequired");
  if (!account_id || !username || !device || !plan || !content_access || !change_required) return std::nullopt;
  return SessionResponse{std::move(*account_id), std::move(*username), std::move(*device),
                         std::move(*plan),       *content_access,      *change_required};
}

std::optional<RegistrationChallenge> decode_registration_challenge(const Json& body) {
  auto id = json_string_member(body, "challengeId");
  if (!id || !is_uuid_text(*id)) return std::nullopt;
  auto challenge = json_string_member(body, "challenge");
  if (!challenge || challenge->size() < kMinChallengeBytes || challenge->size() > kMaxChallengeBytes) {
    return std::nullopt;
  }
  auto expires = json_i64_member(body, "expiresIn");
  if (!expires || *expires < kMinChallengeSeconds || *expires > kMaxChallengeSeconds) return std::nullopt;
  return RegistrationChallenge{std::move(*id), std::move(*challenge)};
}

bool login_response_in_range(const LoginResponse& response) {
  return response.access_expires_in >= kMinAccessSeconds && response.access_expires_in <= kMaxAccessSeconds &&
         is_uuid_text(response.device_id) && !response.access_token.empty() && !response.refresh_token.empty();
}

std::string login_body(const LoginInput& input, std::string_view device_public_key) {
  Json body = Json::object();
  body["deviceName"] = input.device_name;
  body["devicePublicKey"] = device_public_key;
  body["password"] = input.password;
  body["username"] = trim_unicode_white_space(input.username);
  return to_compact_json(body);
}

std::string refresh_body(std::string_view device_id, std::string_view refresh_token, std::string_view signature,
                         int64_t timestamp) {
  Json body = Json::object();
  body["deviceId"] = device_id;
  body["refreshToken"] = refresh_token;
  body["signature"] = signature;
  body["timestamp"] = timestamp;
  return to_compact_json(body);
}

std::string registration_challenge_body(std::string_view device_fingerprint, std::string_view device_public_key) {
  Json body = Json::object();
  body["deviceFingerprint"] = device_fingerprint;
  body["devicePublicKey"] = device_public_key;
  return to_compact_json(body);
}

std::string registration_body(const RegistrationRequest& request) {
  Json body = Json::object();
  body["challenge"] = request.challenge.challenge;
  body["challengeId"] = request.challenge.challenge_id;
  body["deviceFingerprint"] = request.device_fingerprint;
  body["deviceName"] = request.device_name;
  body["devicePublicKey"] = request.device_public_key;
  body["email"] = request.names.email;
  body["password"] = request.password;
  body["signature"] = request.signature;
  body["timestamp"] = request.timestamp;
  body["username"] = request.names.username;
  return to_compact_json(body);
}

std::string change_password_body(std::string_view password) {
  Json body = Json::object();
  body["password"] = password;
  return to_compact_json(body);
}

}  // namespace korvelin
