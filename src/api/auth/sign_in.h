#pragma once

// The bodies of the five sign-in commands. Each takes both sign-in locks in
// order (`sign_in_mutex`, then the lock file) and releases them in reverse
// order on every path; the stop token ends waits and requests early.

#include <optional>
#include <stop_token>
#include <string>

#include "api/state/api_state.h"
#include "api/auth/auth_input.h"
#include "api/auth/session.h"
#include "core/error.h"

namespace korvelin {

// Checks the input before any lock, then signs in: the session view.
Result<SessionView> auth_login(ApiState& state, const LoginInput& input, std::stop_token stop = {});

// Creates the account and signs it in on this device. Checks run under both locks.
Result<SessionView> auth_register(ApiState& state, const RegistrationInput& input, std::stop_token stop = {},
                                  const SessionClock& clock = system_session_clock());

// The restored session, or nullopt when nobody is signed in.
Result<std::optional<SessionView>> auth_current(ApiState& state, std::stop_token stop = {});

// Signs out locally (published first), then tells the API.
Status auth_logout(ApiState& state, std::stop_token stop = {});

// Sets a new password and installs the session the API answers.
Result<SessionView> auth_change_password(ApiState& state, const std::string& password, std::stop_token stop = {});

// The answer of a successful enrolment line, or of a failed one.
std::string platform_key_line(const std::optional<std::string>& outcome_state);

}  // namespace korvelin
