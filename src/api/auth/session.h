#pragma once

// Becoming and staying signed in: every sign-in ends in `establish_session`,
// `refresh_session` renews the session from the saved session file, the
// sign-in lock keeps two launcher processes of one user apart, and
// `set_auth_state` publishes each sign-in change to the rest of the launcher.
//
// Lock order everywhere: `sign_in_mutex`, then the sign-in lock file, then
// the session mutex (short sections only), then the locks of `set_auth_state`
// once the session mutex has been released.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "api/state/api_state.h"
#include "api/auth/auth_wire.h"
#include "api/net/http_client.h"
#include "core/error.h"
#include "security/folder_lock.h"
#include "security/prepared_folder.h"

namespace korvelin {

// Where the sign-in side takes its time from; tests give fixed clocks.
struct SessionClock {
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<std::chrono::system_clock::time_point()> wall;
};
const SessionClock& system_session_clock();

// Whole seconds since 1970-01-01 00:00 UTC with the fraction dropped;
// nullopt for any instant before 1970, a fraction of a second included.
std::optional<int64_t> unix_seconds(std::chrono::system_clock::time_point now);

// An access token with this much validity left or less is renewed.
inline constexpr std::chrono::seconds kRefreshMargin{30};

// The cross-process sign-in lock: the prepared state folder and the lock file
// ".korvelin-auth.lock" in it. Dropping it closes every handle; the lock file
// stays on disk.
struct SignInLock {
  PreparedFolder folder;
  FolderLock lock;
};

// Never waits: a lock file held anywhere answers session_busy at once.
// Caller holds `sign_in_mutex`.
Result<SignInLock> acquire_sign_in_lock();

// Reads an accepted answer as a login answer.
Result<LoginResponse> read_login_response(HttpResponse response, std::stop_token stop = {});

// Checks the answer, saves its refresh token, confirms the session with the
// API, installs it and publishes the signed-in state. Caller holds both locks.
Result<SessionView> establish_session(ApiState& state, LoginResponse response, std::stop_token stop = {},
                                      const SessionClock& clock = system_session_clock());

// A session view (signed in) or nullopt (signed out). Answers from memory
// while the access token has more than 30 s left; otherwise renews the saved
// session. A refresh refused with 401 or 403 clears the session and signs
// out. Caller holds both locks.
Result<std::optional<SessionView>> refresh_session(ApiState& state, std::stop_token stop = {},
                                                   const SessionClock& clock = system_session_clock());

// The renewal every request for the signed-in user makes first, as step 1
// of the sign-in gate (signed_in_api.h), and the restore command: while the
// installed access token has more than 30 s left it answers the session's
// view and takes neither lock (no folder is opened, so another launcher
// never finds the lock file held while nobody signs in); otherwise
// `refresh_session` inside both locks, which it takes and releases itself.
Result<std::optional<SessionView>> refresh_session_locked(ApiState& state, std::stop_token stop = {},
                                                          const SessionClock& clock = system_session_clock());

// Publishes a sign-in change: both view revisions and the auth epoch go up,
// the token (or none) goes to `auth_watch`, the content list is dropped, and
// "maintenance-state" then "content-state" are emitted. Cannot fail.
void set_auth_state(ApiState& state, std::optional<std::string> token);

// When the event stream renews its token: only once it is due (it expires
// within 30 s), or at once because the server refused it.
enum class StreamRenewal { when_due, forced };

// The event stream's renewal of its token: refreshes only while `stream_token`
// is still the session's token and, `when_due`, it expires within 30 s (looked
// at before either lock is taken). Every failure is dropped.
void stream_access_token(ApiState& state, const std::string& stream_token, StreamRenewal renewal,
                         std::stop_token stop = {}, const SessionClock& clock = system_session_clock());

// The error of a sign-in operation whose task was asked to stop; nobody sees it.
NativeError sign_in_cancelled();

}  // namespace korvelin
