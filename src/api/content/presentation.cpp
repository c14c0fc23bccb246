#include "api/content/presentation.h"

#include "api/net/api_error.h"
#include "api/state/api_state.h"
#include "api/content/content_manifest.h"
#include "api/content/content_update.h"
#include "api/net/json_limited.h"
#include "api/net/url_text.h"
#include "api/auth/session.h"
#include "core/uuid.h"

namespace korvelin {
namespace {

bool member_equals(const Json& object, const char* key, std::string_view expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

Result<std::string> content_presentation(ApiState& state, std::string_view release_id, std::string_view locale,
                                         std::stop_token stop) {
  if (!is_uuid_text(release_id) || !is_content_locale(locale)) {
    return fail(ErrorCode::validation_error, kPresentationIdentityInvalidMessage);
  }
  auto token = pass_sign_in_gate(state, stop, kPasswordChangeRequiredMessage);
  if (!token) return fail(std::move(token.error()));
  auto session = check_content_session(state, *token);
  if (!session) return fail(std::move(session.error()));

  const std::string path = "/v2/distribution/content/releases/" + std::string(release_id) + "/presentation";
  HttpRequest request;
  request.url = state.api_base + path + "?contentLocale=" + form_urlencode(locale);
  request.headers.push_back({"Authorization", "Bearer " + *token});
  request.total_limit = kPresentationTimeLimit;
  auto sent = state.api_http.send(std::move(request), stop);
  if (!sent) return fail(transport_error(sent.error(), kPresentationLabel));
  if (sent->status() < 200 || sent->status() > 299) {
    return fail(api_error_from_response(std::move(*sent), kPresentationLabel, path, stop));
  }
  auto body = read_json_limited(std::move(*sent), stop);
  if (!body) return fail(std::move(body.error()));
  if (auto unchanged = ensure_content_session_unchanged(state, *session); !unchanged) {
    return fail(std::move(unchanged.error()));
  }
  if (!body->is_object() || !member_equals(*body, "releaseId", release_id) ||
      !member_equals(*body, "contentLocale", locale)) {
    return fail(ErrorCode::invalid_response, kPresentationMismatchMessage);
  }
  return to_compact_json(*body);
}

}  // namespace korvelin
