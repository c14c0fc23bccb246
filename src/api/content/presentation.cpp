/*
 * Answers a release's presentation as compact JSON after checks at three points: the identifiers
 * before anything is sent, the session once the answer is in, and the identifiers in the body
 * last. Each step returns its error at once, so the text is built only when all have passed.
 */
#include "api/content/presentation.h"

#include "api/auth/signed_in_api.h"
#include "api/content/content_manifest.h"
#include "api/content/content_update.h"
#include "api/net/url_text.h"
#include "api/state/api_state.h"
#include "core/uuid.h"

namespace korvelin {

Result<std::string> content_presentation(ApiState& state, std::string_view release_id, std::string_view locale,
                                         std::stop_token stop) {
  // This runs first because the release id goes into the path below without escaping; only the
  // locale is form-encoded.
  if (!is_uuid_text(release_id) || !is_content_locale(locale)) {
    return fail(ErrorCode::validation_error, kPresentationIdentityInvalidMessage);
  }
  const ApiEndpoint api = KORVELIN_TRY(
      signed_in_api(state, state.api_http, {.password_change_message = kPasswordChangeRequiredMessage}, stop));
  const ContentSession session = KORVELIN_TRY(check_content_session(state, *api.bearer_token));

  const std::string path = "/v2/distribution/content/releases/" + std::string(release_id) + "/presentation";
  const Json body = KORVELIN_TRY(api_json(api,
                                          {.path = path,
                                           .label = kPresentationLabel,
                                           .url = state.api_base + path + "?contentLocale=" + form_urlencode(locale),
                                           .total_limit = kPresentationTimeLimit},
                                          stop));
  // The session was captured before the request, so an answer that arrives after it has changed is
  // dropped.
  KORVELIN_TRY(ensure_content_session_unchanged(state, session));
  if (json_string_member(body, "releaseId") != release_id || json_string_member(body, "contentLocale") != locale) {
    return fail(ErrorCode::invalid_response, kPresentationMismatchMessage);
  }
  return to_compact_json(body);
}

}  // namespace korvelin
