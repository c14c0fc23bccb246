#include "api/content/content_update.h"

#include "api/state/api_state.h"
#include "api/content/content_lanes.h"
#include "api/identity/device_proof.h"
#include "api/net/json_limited.h"
#include "api/auth/signed_in_api.h"
#include "core/uuid.h"

namespace korvelin {
namespace {

std::unexpected<NativeError> stale() { return fail(ErrorCode::content_update_stale, kContentStaleMessage); }

constexpr std::string_view kContentUpdateRoute = "/v2/distribution/content/update/{locale}";

}  // namespace

NativeError content_cancelled() { return new_native_error(ErrorCode::cancelled, "The content operation was cancelled."); }

Result<ContentSession> check_content_session(ApiState& state, const std::string& access_token) {
  auto session = state.session.lock();
  if (!session) return fail(ErrorCode::unexpected, "Session unavailable");
  const auto& active = **session;
  if (!active || active->access_token != access_token) return stale();
  if (!active->view.account_id || !is_uuid_text(*active->view.account_id)) {
    return fail(ErrorCode::content_update_account_required, kContentAccountRequiredMessage);
  }
  const ContentView view = snapshot_content_view(state);
  if (!view.authenticated) return stale();
  const std::optional<std::string> published = state.auth_watch.borrow();
  if (!published || *published != access_token) return stale();
  return ContentSession{*active->view.account_id, access_token, view.auth_epoch};
}

Status ensure_content_session_unchanged(ApiState& state, const ContentSession& earlier) {
  const ContentSession now = KORVELIN_TRY(check_content_session(state, earlier.access_token));
  if (now.auth_epoch != earlier.auth_epoch || now.account_id != earlier.account_id) return stale();
  return {};
}

Result<std::optional<ContentUpdateManifest>> fetch_content_update_manifest(ApiState& state, std::string_view locale,
                                                                           std::optional<uint64_t> expected_epoch,
                                                                           std::stop_token stop) {
  using Answer = std::optional<ContentUpdateManifest>;
  if (!is_content_locale(locale)) return fail(ErrorCode::validation_error, kContentLocaleInvalidMessage);

  // The content session and the current lane come between the token and
  // the password test.
  ContentSession session;
  std::optional<ContentLaneState> current;
  const auto take_session = [&](const std::string& token) -> Status {
    {
      auto signing = state.sign_in_mutex.lock(stop);
      if (!signing) return fail(content_cancelled());
      session = KORVELIN_TRY(check_content_session(state, token));
      if (expected_epoch && *expected_epoch != session.auth_epoch) return stale();
    }
    const ContentLaneStore store = KORVELIN_TRY(load_content_lanes());
    current = find_account_lane(store, session.account_id, locale);
    return {};
  };
  const ApiEndpoint api = KORVELIN_TRY(signed_in_api(
      state, state.api_http, {.with_token = take_session, .password_change_message = kPasswordChangeRequiredMessage},
      stop));

  std::string url = KORVELIN_TRY(content_update_url(
      state.api_base, locale, current ? std::optional<std::string>(current->deployment_id) : std::nullopt));
  const ApiRequest update{.path = kContentUpdateRoute,
                          .label = kContentUpdateLabel,
                          .headers = {{"Accept", "application/json"}},
                          .url = std::move(url)};
  HttpResponse answer = KORVELIN_TRY(api_answer(api, update, stop));
  if (answer.status() == 204) {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    KORVELIN_TRY(ensure_content_session_unchanged(state, session));
    return Answer();
  }
  const Json body = KORVELIN_TRY(read_api_json(std::move(answer), update, stop));
  auto manifest = read_content_update_manifest(body);
  if (!manifest) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  KORVELIN_TRY(validate_content_update_manifest(*manifest, locale));

  // The commit waits on nothing once the mutex is held: it is either whole or
  // not done at all.
  auto signing = state.sign_in_mutex.lock(stop);
  if (!signing) return fail(content_cancelled());
  KORVELIN_TRY(commit_content_lane(session.account_id, lane_from_manifest(*manifest),
                                   [&] { return ensure_content_session_unchanged(state, session); }));
  return Answer(std::move(*manifest));
}

Result<std::optional<ContentUpdateManifest>> check_content_update_locked(ApiState& state, std::string_view locale,
                                                                         std::stop_token stop) {
  auto held = state.content_mutex.lock(stop);
  if (!held) return fail(content_cancelled());
  return fetch_content_update_manifest(state, locale, std::nullopt, stop);
}

}  // namespace korvelin
