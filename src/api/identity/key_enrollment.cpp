#include "api/identity/key_enrollment.h"

namespace korvelin {

Result<PlatformKeyState> challenge_then_enrol(const ApiEndpoint& api, const PlatformKeyContext& context,
                                              const KeyEnrollment& enrollment) {
  const DeviceIdentity identity = KORVELIN_TRY(context.load_identity());
  const std::string device_public_key = identity.public_key_text();

  // A 404 means the server cannot enrol such keys.
  ApiRequest challenge{.method = "POST",
                       .path = enrollment.challenge_path,
                       .label = enrollment.challenge_label,
                       .body = to_compact_json(Json{{"platformPublicKey", enrollment.platform_public_key}}),
                       .kept_status = 404};
  HttpResponse asked = KORVELIN_TRY(api_answer(api, challenge, context.stop));
  if (asked.status() == 404) return PlatformKeyState(platform_key_state::backend_unsupported);
  const Json answer = KORVELIN_TRY(read_api_json(std::move(asked), challenge, context.stop));
  if (auto outcome = KORVELIN_TRY(enrollment.accept_challenge(answer))) return std::move(*outcome);

  const uint64_t timestamp = KORVELIN_TRY(context.now());
  auto body = KORVELIN_TRY(enrollment.enrol_body(identity, device_public_key, timestamp));
  if (auto* stop = std::get_if<PlatformKeyState>(&body)) return std::move(*stop);

  const Json enrolled = KORVELIN_TRY(api_json(
      api,
      {.method = "POST",
       .path = enrollment.enroll_path,
       .label = enrollment.enroll_label,
       .body = to_compact_json(std::get<Json>(body))},
      context.stop));
  return enrollment.check_enrolment(enrolled);
}

}  // namespace korvelin
