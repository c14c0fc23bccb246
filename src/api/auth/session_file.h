#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

inline constexpr std::string_view kSessionFileName = "launcher-session.dpapi";

// What a later session refresh needs, kept protected beside the device
// identity: the device id the API bound to the sign-in and its refresh token.
struct PersistedSession {
  std::string device_id;
  std::string refresh_token;

  bool operator==(const PersistedSession&) const = default;
};

// The plaintext of the protected file: compact JSON, "deviceId" first;
// nullopt when a text is not UTF-8 and so cannot be written as JSON.
std::optional<std::string> session_plaintext(std::string_view device_id, std::string_view refresh_token);
// The record of a plaintext: an object whose "deviceId" and "refreshToken"
// are strings; nullopt for anything else. Every parsed text is wiped.
std::optional<PersistedSession> decode_persisted_session(std::string_view plaintext);

// The identity file's path with its last component replaced by the session file's name.
std::string session_file_path(std::string_view identity_path);

// Protects {"deviceId","refreshToken"} and replaces the session file
// atomically. The two texts are wiped once the plaintext is built, and the
// plaintext once it is protected.
Status save_session(std::string device_id, std::string refresh_token);

// nullopt when there is no saved session (the file cannot even be looked
// at). An invalid file is reported and left in place.
Result<std::optional<PersistedSession>> read_saved_session();

// Deleting a file that is not there succeeds.
Status remove_saved_session();

}  // namespace korvelin
