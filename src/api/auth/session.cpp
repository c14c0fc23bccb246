#include "api/auth/session.h"

#include <filesystem>

#include "api/net/api_endpoint.h"
#include "api/auth/auth_errors.h"
#include "api/identity/device_identity.h"
#include "api/identity/device_proof.h"
#include "api/net/json_limited.h"
#include "api/auth/session_file.h"
#include "core/secret_buffer.h"
#include "core/uuid.h"
#include "platform/app_data.h"
#include "security/temp_sweep.h"

namespace korvelin {

namespace {

using namespace auth_errors;

constexpr std::string_view kSessionLabel = "session";
constexpr std::string_view kRefreshLabel = "refresh";

// The session check of a freshly issued access token.
Result<SessionResponse> check_session(ApiState& state, const std::string& access_token, std::stop_token stop) {
  const Json body =
      KORVELIN_TRY(api_json(api_endpoint(state, access_token), {.path = kSessionPath, .label = kSessionLabel}, stop));
  auto decoded = decode_session_response(body);
  if (!decoded) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  return std::move(*decoded);
}

// Clears the session after the API refused the saved sign-in. Answers the
// error that replaces the API's, if any.
std::optional<NativeError> sign_out_refused_session(ApiState& state) {
  {
    auto session = state.session.lock();
    if (!session) return new_native_error(ErrorCode::unexpected, kSessionStateUnavailableMessage);
    **session = std::nullopt;
  }
  if (auto removed = remove_saved_session(); !removed) return std::move(removed.error());
  set_auth_state(state, std::nullopt);
  return std::nullopt;
}

bool is_fresh(const std::optional<ActiveSession>& active, const SessionClock& clock) {
  return active && active->access_expiry - clock.monotonic() > kRefreshMargin;
}

// The installed session's view while its token has more than 30 s left;
// none when it is due or there is no session.
Result<std::optional<SessionView>> fresh_view(ApiState& state, const SessionClock& clock) {
  auto session = state.session.lock();
  if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
  if (const auto& active = **session; is_fresh(active, clock)) return std::optional<SessionView>(active->view);
  return std::optional<SessionView>();
}

}  // namespace

std::optional<int64_t> unix_seconds(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

const SessionClock& system_session_clock() {
  static const SessionClock clock{[] { return std::chrono::steady_clock::now(); },
                                  [] { return std::chrono::system_clock::now(); }};
  return clock;
}

NativeError sign_in_cancelled() { return new_native_error(ErrorCode::cancelled, "The sign-in was cancelled."); }

Result<SignInLock> acquire_sign_in_lock() {
  const std::string identity_path = KORVELIN_TRY(device_identity_path());
  const std::string folder = std::filesystem::path(session_file_path(identity_path)).parent_path().string();
  if (folder.empty()) return fail(ErrorCode::native_unavailable, platform::kAppStorageUnavailableMessage);
  PreparedFolder prepared = KORVELIN_TRY(prepare_destination_folder(folder));
  auto lock = acquire_folder_lock(prepared, kAuthLockName);
  if (!lock) return fail(ErrorCode::session_busy, kSessionBusyMessage);
  // Every writer of the session file holds this lock, so once per run its
  // leftover temporaries go here. (The device key has writers outside it and
  // is left to the atomic writer's sweep by age.)
  const std::string_view session_file[] = {kSessionFileName};
  sweep_atomic_temporaries(prepared, session_file, platform::SweepRule::lock_held, SweepWhen::first_in_run);
  return SignInLock{std::move(prepared), std::move(*lock)};
}

Result<LoginResponse> read_login_response(HttpResponse response, std::stop_token stop) {
  const Json body = KORVELIN_TRY(read_json_limited(std::move(response), stop));
  auto decoded = decode_login_response(body);
  if (!decoded) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  return std::move(*decoded);
}

Result<SessionView> establish_session(ApiState& state, LoginResponse response, std::stop_token stop,
                                      const SessionClock& clock) {
  if (!login_response_in_range(response)) return fail(ErrorCode::invalid_response, kSignInResponseInvalidMessage);
  const auto expiry = clock.monotonic() + std::chrono::seconds(response.access_expires_in);
  {
    auto session = state.session.lock();
    if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
    **session = std::nullopt;
  }
  KORVELIN_TRY(save_session(response.device_id, std::move(response.refresh_token)));
  const SessionResponse checked = KORVELIN_TRY(check_session(state, response.access_token, stop));
  if (checked.device_id != response.device_id) return fail(ErrorCode::invalid_session, kDeviceSessionMessage);

  SessionView view{checked.username,
                   checked.plan_code,
                   response.device_id,
                   environment_label(state),
                   checked.account_id && is_uuid_text(*checked.account_id) ? checked.account_id : std::nullopt,
                   checked.content_access,
                   checked.password_change_required};
  {
    auto session = state.session.lock();
    if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
    **session = ActiveSession{response.access_token, view, expiry};
  }
  set_auth_state(state, std::move(response.access_token));
  return view;
}

Result<std::optional<SessionView>> refresh_session(ApiState& state, std::stop_token stop,
                                                   const SessionClock& clock) {
  if (auto fresh = fresh_view(state, clock); !fresh || *fresh) return fresh;
  std::optional<PersistedSession> saved = KORVELIN_TRY(read_saved_session());
  if (!saved) return std::optional<SessionView>();
  PersistedSession& record = *saved;

  std::string body;
  {
    // The saved refresh token is wiped on every way out of this block.
    struct WipeOnExit {
      std::string& text;
      ~WipeOnExit() { wipe(text); }
    } saved_token{record.refresh_token};
    const DeviceIdentity identity = KORVELIN_TRY(load_or_create_device_identity());
    const int64_t timestamp = unix_seconds(clock.wall()).value_or(0);  // a clock before 1970 signs 0
    body = refresh_body(record.device_id, record.refresh_token,
                        sign_refresh_proof(identity, record.device_id, timestamp, record.refresh_token), timestamp);
  }
  ApiRequest refresh{.method = "POST", .path = kRefreshPath, .label = kRefreshLabel, .body = std::move(body)};
  HttpResponse sent = KORVELIN_TRY(send_to_api(api_endpoint(state), refresh, stop));
  const int status = sent.status();
  auto accepted = accept_api_answer(std::move(sent), refresh, stop);
  if (accepted) {
    LoginResponse response = KORVELIN_TRY(read_login_response(std::move(*accepted), stop));
    SessionView view = KORVELIN_TRY(establish_session(state, std::move(response), stop, clock));
    return std::optional<SessionView>(std::move(view));
  }
  NativeError refused = std::move(accepted.error());
  if (status != 401 && status != 403) return fail(std::move(refused));
  if (auto replaced = sign_out_refused_session(state)) return fail(std::move(*replaced));
  // Server codes that keep a refused refresh an error rather than a plain sign-out.
  if (has_code(refused, ErrorCode::outside_zel_account_blocked) ||
      has_code(refused, ErrorCode::protected_download_abuse_blocked)) {
    return fail(std::move(refused));
  }
  return std::optional<SessionView>();
}

Result<std::optional<SessionView>> refresh_session_locked(ApiState& state, std::stop_token stop,
                                                          const SessionClock& clock) {
  // A token that is not due needs neither lock. Looking first keeps two
  // launchers from finding each other's lock file held while nobody signs in.
  if (auto fresh = fresh_view(state, clock); !fresh || *fresh) return fresh;
  auto mutex = state.sign_in_mutex.lock(stop);
  if (!mutex) return fail(sign_in_cancelled());
  const SignInLock lock = KORVELIN_TRY(acquire_sign_in_lock());
  return refresh_session(state, stop, clock);
}

void set_auth_state(ApiState& state, std::optional<std::string> token) {
  auto maintenance = state.maintenance_view.lock_or_die(kMaintenanceLock);
  maintenance->revision += 1;
  maintenance->authenticated = token.has_value();
  const bool authenticated = maintenance->authenticated;
  state.auth_watch.send(std::move(token));
  emit_maintenance_state(state, *maintenance);

  auto content = state.content_view.lock_or_die(kContentViewLock);
  content->revision += 1;
  content->auth_epoch += 1;
  content->authenticated = authenticated;
  content->state = std::nullopt;
  content->recovery = false;
  emit_content_state(state, *content);
}

void stream_access_token(ApiState& state, const std::string& stream_token, StreamRenewal renewal,
                         std::stop_token stop, const SessionClock& clock) {
  const bool forced = renewal == StreamRenewal::forced;
  // Looked at first without the locks, which only a renewal that is due takes.
  if (!forced) {
    auto session = state.session.lock();
    if (!session) return;
    const auto& active = **session;
    if (!active || active->access_token != stream_token || is_fresh(active, clock)) return;
  }
  auto mutex = state.sign_in_mutex.lock(stop);
  if (!mutex) return;
  auto lock = acquire_sign_in_lock();
  if (!lock) return;
  {
    auto session = state.session.lock();
    if (!session) return;
    auto& active = **session;
    if (!active || active->access_token != stream_token) return;
    const auto now = clock.monotonic();
    if (!forced && active->access_expiry - now > kRefreshMargin) return;
    active->access_expiry = now;
  }
  (void)refresh_session(state, stop, clock);
}

}  // namespace korvelin
