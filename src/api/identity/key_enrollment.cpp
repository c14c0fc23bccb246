#include "api/identity/key_enrollment.h"

namespace korvelin {

Result<PlatformKeyState> challenge_then_enrol(const ApiEndpoint& api, const PlatformKeyContext& context,
                                              const KeyEnrollment& enrollment) {
  auto identity = context.load_identity();
  if (!identity) return std::unexpected(identity.error());
  const std::string device_public_key = identity->public_key_text();

  auto answer = post_api_json(api, enrollment.challenge_path, enrollment.challenge_label,
                              Json{{"platformPublicKey", enrollment.platform_public_key}}, true, context.stop);
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return PlatformKeyState(platform_key_state::backend_unsupported);
  auto accepted = enrollment.accept_challenge(**answer);
  if (!accepted) return std::unexpected(accepted.error());
  if (*accepted) return std::move(**accepted);

  auto timestamp = context.now();
  if (!timestamp) return std::unexpected(timestamp.error());
  auto body = enrollment.enrol_body(*identity, device_public_key, *timestamp);
  if (!body) return std::unexpected(body.error());
  if (auto* stop = std::get_if<PlatformKeyState>(&*body)) return std::move(*stop);

  auto enrolled = post_api_json(api, enrollment.enroll_path, enrollment.enroll_label, std::get<Json>(*body), false,
                                context.stop);
  if (!enrolled) return std::unexpected(enrolled.error());
  return enrollment.check_enrolment(**enrolled);
}

}  // namespace korvelin
