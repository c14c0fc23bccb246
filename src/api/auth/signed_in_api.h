#pragma once

// The sign-in gate in front of every request made for the signed-in user,
// and the endpoint it opens: the access token goes out with no request that
// has not passed it. Its steps, in this order; an error of any ends the gate
// with that error unchanged:
//   1. the renewal, `refresh_session_locked` (session.h): while the access
//      token has more than 30 s left it takes neither sign-in lock;
//   2. the access token, `current_access_token`: signed out is unauthorized
//      "Please sign in again.";
//   3. `with_token`, the operation's own checks that belong between the token
//      and the password test, given the token;
//   4. a pending password change refused as password_change_required with
//      `password_change_message`, where one is given.
// An operation that places a step elsewhere says so through these fields,
// never by taking the steps one by one.
//
// Lock order: that of `refresh_session_locked`; nothing else is held when
// `with_token` runs.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/net/api_endpoint.h"
#include "api/state/api_state.h"
#include "core/error.h"

namespace korvelin {

// Whether the gate reads the access token (step 2): a run whose every
// request passes a gate of its own skips it at the run's start, where being
// signed out is no error yet; steps 2 and 3 are then left out.
enum class TokenRead { required, skipped };

struct SignInGate {
  TokenRead token = TokenRead::required;
  std::function<Status(const std::string& access_token)> with_token{};
  std::optional<std::string_view> password_change_message{};
};

// The endpoint of `client` at the API base with the access token as its
// bearer token, once the gate is passed (without a token where the gate
// skips reading it).
Result<ApiEndpoint> signed_in_api(ApiState& state, const HttpClient& client, const SignInGate& gate,
                                  std::stop_token stop);

}  // namespace korvelin
