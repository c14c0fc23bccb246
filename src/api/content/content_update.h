#pragma once

// The content update check: asks the API for one locale's current manifest,
// validates it and stores it as the signed-in account's lane. A check spans a
// request during which the user may sign out or in again; the content session
// (account, token, auth epoch) is taken before the request and compared again
// before anything is stored, so an answer for one session is never stored for
// another.
//
// Lock order: `content_mutex` (held by the caller across the whole check),
// then `sign_in_mutex` (short sections that do not wait, never across the
// request), then the session mutex, inside which "content view lock" and then
// the auth watch's lock are taken and released. The lane file's lock is taken
// inside `sign_in_mutex` at the commit.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/content/content_manifest.h"
#include "core/error.h"

namespace korvelin {

struct ApiState;
inline constexpr std::string_view kContentStaleMessage = "Content session changed.";
inline constexpr std::string_view kContentAccountRequiredMessage = "Sign in again.";
inline constexpr std::string_view kPasswordChangeRequiredMessage = "Set a new password before accessing content.";
inline constexpr std::string_view kContentUpdateLabel = "content_update_check";

struct ContentSession {
  std::string account_id;  // UUID text
  std::string access_token;
  uint64_t auth_epoch = 0;
};

// The identity of a content operation for `access_token`, which must still
// be the live session's and the published one.
Result<ContentSession> check_content_session(ApiState& state, const std::string& access_token);

// content_update_stale when the session taken earlier is no longer the current one.
Status ensure_content_session_unchanged(ApiState& state, const ContentSession& earlier);

// The check itself; the caller holds `content_mutex`. None when the server
// answered that nothing changed. With `expected_epoch`, a session of another
// epoch is stale before any request.
Result<std::optional<ContentUpdateManifest>> fetch_content_update_manifest(ApiState& state, std::string_view locale,
                                                                           std::optional<uint64_t> expected_epoch,
                                                                           std::stop_token stop = {});

// Waits for `content_mutex`, runs the check with no expected epoch and
// releases the mutex. On success the lane file is current for the locale.
Result<std::optional<ContentUpdateManifest>> check_content_update_locked(ApiState& state, std::string_view locale,
                                                                         std::stop_token stop = {});

// The error of a content operation whose task was asked to stop; nobody sees it.
NativeError content_cancelled();

}  // namespace korvelin
