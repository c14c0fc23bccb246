#pragma once

// The local checks that the sign-in commands make on what the user typed,
// before anything leaves the machine.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "core/unicode_space.h"

namespace korvelin {

// Number of Unicode scalar values in UTF-8 text. A byte that does not start a
// well-formed sequence counts as one.
std::size_t count_scalar_values(std::string_view text);

struct LoginInput {
  std::string username;
  std::string password;
  std::string device_name;
};

// The `input` argument of the login: an object with the three texts, or an
// array of them in the order username, password, deviceName. Answers nullopt
// for any other shape.
std::optional<LoginInput> decode_login_input(const Json& value);

// Login checks, in order: the trimmed username is empty, the untrimmed one has
// more than 64 characters, the password is empty or has more than 256, the
// device name has more than 128 (validation_error); the password has fewer
// than 12 (invalid_credentials).
Status check_login_input(const LoginInput& input);

struct RegistrationInput {
  std::string username;
  std::string email;
  std::string password;
  std::string device_name;
};

// The username and email as the registration sends and signs them.
struct RegistrationNames {
  std::string username;  // trimmed
  std::string email;     // trimmed, ASCII letters lowered
};

std::string normalize_email(std::string_view email);

// Registration checks: username 1 to 64 bytes after trimming; email 3 to 254
// bytes with exactly one "@", no white space, a non-empty part on each side
// and a "." after it; password 12 to 256 characters. Each failure is
// registration_invalid with its own sentence.
Result<RegistrationNames> check_registration_input(const RegistrationInput& input);

// The password change: 12 to 256 characters, else validation_error.
Status check_new_password(std::string_view password);

}  // namespace korvelin
