/*
 * Renews the session before the token is read, so that the caller's check and the endpoint both
 * get the renewed token; the first step to fail returns its error and no endpoint is built.
 */
#include "api/auth/signed_in_api.h"

#include "api/auth/session.h"

namespace korvelin {

Result<ApiEndpoint> signed_in_api(ApiState& state, const HttpClient& client, const SignInGate& gate,
                                  std::stop_token stop) {
  KORVELIN_TRY(refresh_session_locked(state, stop));
  std::optional<std::string> token;
  if (gate.token == TokenRead::required) {
    token = KORVELIN_TRY(current_access_token(state));
    if (gate.with_token) KORVELIN_TRY(gate.with_token(*token));
  }
  if (gate.password_change_message) {
    if (KORVELIN_TRY(password_change_pending(state))) {
      return fail(ErrorCode::password_change_required, *gate.password_change_message);
    }
  }
  return ApiEndpoint{state.api_base, client, std::move(token)};
}

}  // namespace korvelin
