/*
 * Signs accounts in and out, registers them and changes their password, turning an accepted login
 * answer into the session held in ApiState. Login, registration and password change keep both
 * sign-in locks until they return, post a request and hand the decoded answer to
 * establish_session; login and registration then try to enrol a platform key. Logout takes the
 * same locks but publishes the signed-out state between them, and clears local data before it
 * tells the API. Reading the current session leaves locking to refresh_session_locked.
 * KORVELIN_TRY returns the first error, and the guards release their locks on the way out.
 */
#include "api/auth/sign_in.h"

#include "api/net/api_endpoint.h"
#include "api/auth/auth_errors.h"
#include "api/auth/auth_wire.h"
#include "api/identity/device_identity.h"
#include "api/identity/device_proof.h"
#include "api/identity/fingerprint.h"
#include "api/identity/platform_key_enrollment.h"
#include "api/auth/session.h"
#include "api/auth/session_file.h"
#include "core/log.h"

namespace korvelin {

namespace {

using namespace auth_errors;

constexpr std::string_view kLoginLabel = "login";
constexpr std::string_view kChallengeLabel = "registration_challenge";
constexpr std::string_view kRegisterLabel = "register";
constexpr std::string_view kLogoutLabel = "logout";
constexpr std::string_view kChangePasswordLabel = "change_password";

// Both sign-in locks, taken in order; the members are dropped in reverse.
struct SignInLocks {
  AsyncMutex::Guard mutex;
  SignInLock file;
};

// Waits until the mutex is free or a stop is requested; an empty guard means the wait was given up
// and becomes the cancelled error.
Result<AsyncMutex::Guard> wait_for_sign_in_mutex(ApiState& state, std::stop_token stop) {
  auto guard = state.sign_in_mutex.lock(stop);
  if (!guard) return fail(sign_in_cancelled());
  return std::move(*guard);
}

// If the lock file cannot be had, the local mutex guard is destroyed on return, so a caller never
// gets one lock without the other. The stop token ends the wait for the mutex alone, as
// acquire_sign_in_lock is not given it.
Result<SignInLocks> take_sign_in_locks(ApiState& state, std::stop_token stop) {
  AsyncMutex::Guard mutex = KORVELIN_TRY(wait_for_sign_in_mutex(state, stop));
  SignInLock file = KORVELIN_TRY(acquire_sign_in_lock());
  return SignInLocks{std::move(mutex), std::move(file)};
}

// A POST whose accepted answer is a login answer.
Result<LoginResponse> post_for_login_response(const ApiEndpoint& api, std::string_view path, std::string_view label,
                                              std::string body, std::stop_token stop) {
  HttpResponse answer =
      KORVELIN_TRY(api_answer(api, {.method = "POST", .path = path, .label = label, .body = std::move(body)}, stop));
  return read_login_response(std::move(answer), stop);
}

// The hardware-backed key enrolment never fails a sign-in: its outcome is one line.
void enrol_platform_key(ApiState& state, const SessionView& view, std::stop_token stop) {
  // The token comes from the state, so this must follow establish_session. A token that cannot be
  // read becomes the outcome's error and ends in the same line as a failed enrolment.
  auto token = current_access_token(state);
  auto outcome = token ? ensure_platform_key(api_endpoint(state, std::move(*token)), view.device_id, std::move(stop))
                       : Result<PlatformKeyState>(std::unexpected(std::move(token.error())));
  diag_line(platform_key_line(outcome ? std::optional<std::string>(std::move(*outcome)) : std::nullopt));
}

}  // namespace

std::string platform_key_line(const std::optional<std::string>& outcome_state) {
  return "[korvelin-api] platform_key_enrollment state=" + outcome_state.value_or("failed_compatibility");
}

Result<SessionView> auth_login(ApiState& state, const LoginInput& input, std::stop_token stop) {
  KORVELIN_TRY(check_login_input(input));
  const SignInLocks locks = KORVELIN_TRY(take_sign_in_locks(state, stop));
  // Declared outside the block so that the device identity is dropped before the request is sent
  // and is not held during the network wait.
  std::string body;
  {
    const DeviceIdentity identity = KORVELIN_TRY(load_or_create_device_identity());
    body = login_body(input, identity.public_key_text());
  }
  LoginResponse response =
      KORVELIN_TRY(post_for_login_response(api_endpoint(state), kLoginPath, kLoginLabel, std::move(body), stop));
  SessionView view = KORVELIN_TRY(establish_session(state, std::move(response), stop));
  enrol_platform_key(state, view, stop);
  return view;
}

Result<SessionView> auth_register(ApiState& state, const RegistrationInput& input, std::stop_token stop,
                                  const SessionClock& clock) {
  const SignInLocks locks = KORVELIN_TRY(take_sign_in_locks(state, stop));
  RegistrationNames names = KORVELIN_TRY(check_registration_input(input));

  const DeviceIdentity identity = KORVELIN_TRY(load_or_create_device_identity());
  // The same key text and fingerprint go into the challenge request, the signed proof and the
  // registration body; a value that differed between them would no longer match what was signed.
  const std::string public_key = identity.public_key_text();
  std::string fingerprint = KORVELIN_TRY(compute_device_fingerprint());

  const ApiEndpoint api = api_endpoint(state);
  const Json answer = KORVELIN_TRY(api_json(api,
                                            {.method = "POST",
                                             .path = kRegisterChallengePath,
                                             .label = kChallengeLabel,
                                             .body = registration_challenge_body(fingerprint, public_key)},
                                            stop));
  auto challenge = decode_registration_challenge(answer);
  if (!challenge) return fail(ErrorCode::invalid_response, kChallengeInvalidMessage);

  // Read once, after the challenge has come, since the request must carry the very time that was
  // signed. A clock value with no Unix seconds ends the registration before the account is
  // created.
  const auto seconds = unix_seconds(clock.wall());
  if (!seconds) return fail(ErrorCode::native_unavailable, kSystemTimeMessage);
  const int64_t timestamp = *seconds;
  RegistrationProofFields fields{challenge->challenge_id, challenge->challenge, timestamp, names.username,
                                 names.email,             public_key,           fingerprint};
  // Signed before the request below takes the challenge, names and fingerprint by move; afterwards
  // those values could no longer be relied on.
  std::string signature = KORVELIN_TRY(build_registration_proof(identity, fields));

  RegistrationRequest request{std::move(*challenge), std::move(fingerprint), input.device_name, public_key,
                              std::move(names),      input.password,         std::move(signature), timestamp};
  HttpResponse created = KORVELIN_TRY(api_answer(
      api, {.method = "POST", .path = kRegisterPath, .label = kRegisterLabel, .body = registration_body(request)}, stop));
  // The account exists from here on: any later failure asks the user to sign in.
  const auto bootstrap_failed = [](const NativeError& error) {
    // The caller gets the fixed message with the cause's code attached; the cause's own message is
    // dropped.
    return fail(new_native_error(ErrorCode::registration_bootstrap_failed, kRegistrationBootstrapMessage, error.code));
  };
  auto response = read_login_response(std::move(created), stop);
  if (!response) return bootstrap_failed(response.error());
  auto view = establish_session(state, std::move(*response), stop, clock);
  if (!view) return bootstrap_failed(view.error());
  enrol_platform_key(state, *view, stop);
  return view;
}

Result<std::optional<SessionView>> auth_current(ApiState& state, std::stop_token stop) {
  return refresh_session_locked(state, stop);
}

Status auth_logout(ApiState& state, std::stop_token stop) {
  const AsyncMutex::Guard mutex = KORVELIN_TRY(wait_for_sign_in_mutex(state, stop));
  // Published before the lock file is asked for, so the signed-out state does not wait for another
  // holder of that file.
  set_auth_state(state, std::nullopt);
  const SignInLock file = KORVELIN_TRY(acquire_sign_in_lock());

  // A download state that cannot be locked, or no download, skips this step and the logout goes
  // on; the two locks below end it with an error instead.
  if (auto download = state.download_state.lock(); download && **download) signal_download_cancel(***download);
  // Read before the session is cleared, because the logout request needs it as its bearer token. A
  // failed read leaves it empty, and the logout then ends after the local part without a request.
  std::optional<std::string> token;
  if (auto current = current_access_token(state)) token = std::move(*current);
  {
    auto selection = state.folder_selection.lock();
    if (!selection) return fail(ErrorCode::unexpected, kFolderSelectionUnavailableMessage);
    **selection = std::nullopt;
  }
  {
    auto session = state.session.lock();
    if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
    **session = std::nullopt;
  }
  KORVELIN_TRY(remove_saved_session());
  if (!token) return {};

  // The local sign-out stands whatever the API answers; an unreachable API
  // is said in the logout's own words, with no line.
  const ApiRequest logout{.method = "POST",
                          .path = kLogoutPath,
                          .label = kLogoutLabel,
                          .body = "{}",
                          .failures = {.unreachable = new_native_error(ErrorCode::network_error, kLogoutNetworkMessage)}};
  // An error here still reaches the caller, although the session and its saved copy are already
  // gone.
  KORVELIN_TRY(api_answer(api_endpoint(state, std::move(*token)), logout, stop));
  return {};
}

Result<SessionView> auth_change_password(ApiState& state, const std::string& password, std::stop_token stop) {
  KORVELIN_TRY(check_new_password(password));
  const SignInLocks locks = KORVELIN_TRY(take_sign_in_locks(state, stop));
  // Both sign-in locks are held already, so this calls refresh_session and not
  // refresh_session_locked, which takes them itself.
  KORVELIN_TRY(refresh_session(state, stop));
  // Read after the renewal, which may have replaced the token; when nobody is signed in, the
  // change ends here with an error.
  std::string token = KORVELIN_TRY(current_access_token(state));
  LoginResponse response = KORVELIN_TRY(post_for_login_response(
      api_endpoint(state, std::move(token)), kChangePasswordPath, kChangePasswordLabel, change_password_body(password),
      stop));
  return establish_session(state, std::move(response), stop);
}

}  // namespace korvelin
