#include "api/content/content_update.h"

#include "api/net/api_error.h"
#include "api/state/api_state.h"
#include "api/content/content_lanes.h"
#include "api/identity/device_proof.h"
#include "api/net/json_limited.h"
#include "api/auth/session.h"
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
  auto now = check_content_session(state, earlier.access_token);
  if (!now) return fail(std::move(now.error()));
  if (now->auth_epoch != earlier.auth_epoch || now->account_id != earlier.account_id) return stale();
  return {};
}

Result<std::optional<ContentUpdateManifest>> fetch_content_update_manifest(ApiState& state, std::string_view locale,
                                                                           std::optional<uint64_t> expected_epoch,
                                                                           std::stop_token stop) {
  using Answer = std::optional<ContentUpdateManifest>;
  if (!is_content_locale(locale)) return fail(ErrorCode::validation_error, kContentLocaleInvalidMessage);

  auto token = renewed_access_token(state, stop);
  if (!token) return fail(std::move(token.error()));

  ContentSession session;
  {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    auto taken = check_content_session(state, *token);
    if (!taken) return fail(std::move(taken.error()));
    if (expected_epoch && *expected_epoch != taken->auth_epoch) return stale();
    session = std::move(*taken);
  }

  auto store = load_content_lanes();
  if (!store) return fail(std::move(store.error()));
  const auto current = find_account_lane(*store, session.account_id, locale);

  if (auto refused = refuse_pending_password_change(state, kPasswordChangeRequiredMessage); !refused) {
    return fail(std::move(refused.error()));
  }

  auto url = content_update_url(state.api_base, locale,
                                current ? std::optional<std::string>(current->deployment_id) : std::nullopt);
  if (!url) return fail(std::move(url.error()));

  HttpRequest request;
  request.url = std::move(*url);
  request.headers.push_back({"Authorization", "Bearer " + session.access_token});
  request.headers.push_back({"Accept", "application/json"});
  auto sent = state.api_http.send(std::move(request), stop);
  if (!sent) return fail(transport_error(sent.error(), kContentUpdateLabel));

  const int status = sent->status();
  if (status == 204) {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    if (auto unchanged = ensure_content_session_unchanged(state, session); !unchanged) {
      return fail(std::move(unchanged.error()));
    }
    return Answer();
  }
  if (status < 200 || status > 299) {
    return fail(api_error_from_response(std::move(*sent), kContentUpdateLabel, kContentUpdateRoute, stop));
  }
  auto body = read_json_limited(std::move(*sent), stop);
  if (!body) return fail(std::move(body.error()));
  auto manifest = read_content_update_manifest(*body);
  if (!manifest) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  if (auto valid = validate_content_update_manifest(*manifest, locale); !valid) return fail(std::move(valid.error()));

  // The commit waits on nothing once the mutex is held: it is either whole or
  // not done at all.
  auto signing = state.sign_in_mutex.lock(stop);
  if (!signing) return fail(content_cancelled());
  auto committed = commit_content_lane(session.account_id, lane_from_manifest(*manifest),
                                       [&] { return ensure_content_session_unchanged(state, session); });
  if (!committed) return fail(std::move(committed.error()));
  return Answer(std::move(*manifest));
}

Result<std::optional<ContentUpdateManifest>> check_content_update_locked(ApiState& state, std::string_view locale,
                                                                         std::stop_token stop) {
  auto held = state.content_mutex.lock(stop);
  if (!held) return fail(content_cancelled());
  return fetch_content_update_manifest(state, locale, std::nullopt, stop);
}

}  // namespace korvelin
