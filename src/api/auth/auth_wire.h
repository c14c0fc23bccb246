#pragma once

// What the sign-in side sends to the API and what it reads back: the request
// bodies (compact JSON, keys sorted) and the strict decoders of the answers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/auth/auth_input.h"
#include "core/json.h"

namespace korvelin {

inline constexpr std::string_view kLoginPath = "/v2/launcher/auth/login";
inline constexpr std::string_view kRefreshPath = "/v2/launcher/auth/refresh";
inline constexpr std::string_view kSessionPath = "/v2/launcher/auth/session";
inline constexpr std::string_view kLogoutPath = "/v2/launcher/auth/logout";
inline constexpr std::string_view kChangePasswordPath = "/v2/launcher/auth/change-password";
inline constexpr std::string_view kRegisterChallengePath = "/v2/launcher/auth/register/challenge";
inline constexpr std::string_view kRegisterPath = "/v2/launcher/auth/register";

// The answer of login, registration, refresh and password change.
struct LoginResponse {
  std::string access_token;
  std::string refresh_token;
  uint64_t access_expires_in = 0;
  std::string device_id;
};

// The answer of the session check.
struct SessionResponse {
  std::optional<std::string> account_id;
  std::string username;
  std::string device_id;
  std::string plan_code;
  bool content_access = false;
  bool password_change_required = false;
};

struct RegistrationChallenge {
  std::string challenge_id;
  std::string challenge;
};

// Each answers nullopt when a required member is missing or of the wrong type.
std::optional<LoginResponse> decode_login_response(const Json& body);
std::optional<SessionResponse> decode_session_response(const Json& body);
// Checks challengeId (UUID text), challenge (32 to 256 bytes) and expiresIn
// (an integer from 30 to 300), in that order.
std::optional<RegistrationChallenge> decode_registration_challenge(const Json& body);

// accessExpiresIn 60 to 900, the device id UUID text, both tokens non-empty.
bool login_response_in_range(const LoginResponse& response);

std::string login_body(const LoginInput& input, std::string_view device_public_key);
std::string refresh_body(std::string_view device_id, std::string_view refresh_token, std::string_view signature,
                         int64_t timestamp);
std::string registration_challenge_body(std::string_view device_fingerprint, std::string_view device_public_key);

struct RegistrationRequest {
  RegistrationChallenge challenge;
  std::string device_fingerprint;
  std::string device_name;
  std::string device_public_key;
  RegistrationNames names;
  std::string password;
  std::string signature;
  int64_t timestamp = 0;
};
std::string registration_body(const RegistrationRequest& request);
std::string change_password_body(std::string_view password);

}  // namespace korvelin
