#include "api/auth/auth_input.h"

#include <algorithm>

#include "api/auth/auth_errors.h"
#include "core/utf8.h"

namespace korvelin {

namespace {

constexpr std::size_t kMaxLoginUsernameChars = 64;
constexpr std::size_t kMinPasswordChars = 12;
constexpr std::size_t kMaxPasswordChars = 256;
constexpr std::size_t kMaxDeviceNameChars = 128;
constexpr std::size_t kMaxRegistrationUsernameBytes = 64;
constexpr std::size_t kMinEmailBytes = 3;
constexpr std::size_t kMaxEmailBytes = 254;

bool contains_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = decode_utf8_at(text, at);
    if (c && is_unicode_white_space(*c)) return true;
  }
  return false;
}

bool password_length_ok(std::string_view password) {
  const std::size_t chars = count_scalar_values(password);
  return chars >= kMinPasswordChars && chars <= kMaxPasswordChars;
}

}  // namespace

std::size_t count_scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) decode_utf8_at(text, at);
  return count;
}

std::optional<LoginInput> decode_login_input(const Json& value) {
  const auto text = [](const Json* member) -> std::optional<std::string> {
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  std::optional<std::string> username, password, device_name;
  if (value.is_object()) {
    username = text(json_member(value, "username"));
    password = text(json_member(value, "password"));
    device_name = text(json_member(value, "deviceName"));
  } else if (value.is_array() && value.size() == 3) {
    username = text(&value[0]);
    password = text(&value[1]);
    device_name = text(&value[2]);
  }
  if (!username || !password || !device_name) return std::nullopt;
  return LoginInput{std::move(*username), std::move(*password), std::move(*device_name)};
}

Status check_login_input(const LoginInput& input) {
  using namespace auth_errors;
  if (trim_unicode_white_space(input.username).empty() ||
      count_scalar_values(input.username) > kMaxLoginUsernameChars || input.password.empty() ||
      count_scalar_values(input.password) > kMaxPasswordChars ||
      count_scalar_values(input.device_name) > kMaxDeviceNameChars) {
    return fail(ErrorCode::validation_error, kLoginInputMessage);
  }
  if (count_scalar_values(input.password) < kMinPasswordChars) {
    return fail(ErrorCode::invalid_credentials, kInvalidCredentialsMessage);
  }
  return {};
}

std::string normalize_email(std::string_view email) {
  std::string out(trim_unicode_white_space(email));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

Result<RegistrationNames> check_registration_input(const RegistrationInput& input) {
  using namespace auth_errors;
  RegistrationNames names{std::string(trim_unicode_white_space(input.username)), normalize_email(input.email)};
  if (names.username.empty() || names.username.size() > kMaxRegistrationUsernameBytes) {
    return fail(ErrorCode::registration_invalid, kRegistrationUsernameMessage);
  }
  const std::string& email = names.email;
  const std::size_t at = email.find('@');
  const bool email_ok = email.size() >= kMinEmailBytes && email.size() <= kMaxEmailBytes &&
                        at != std::string::npos && email.find('@', at + 1) == std::string::npos &&
                        !contains_white_space(email) && at > 0 && at + 1 < email.size() &&
                        email.find('.', at + 1) != std::string::npos;
  if (!email_ok) return fail(ErrorCode::registration_invalid, kRegistrationEmailMessage);
  // Counted in characters like the login and the password change: counted in
  // bytes, a short non-ASCII password would register but never sign in.
  if (!password_length_ok(input.password)) return fail(ErrorCode::registration_invalid, kRegistrationPasswordMessage);
  return names;
}

Status check_new_password(std::string_view password) {
  if (!password_length_ok(password)) {
    return fail(ErrorCode::validation_error, auth_errors::kPasswordChangeMessage);
  }
  return {};
}

}  // namespace korvelin
