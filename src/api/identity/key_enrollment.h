#pragma once

// The challenge-then-enrol exchange both device-key enrolments make: with
// the device identity loaded, POST the platform public key for a challenge
// (a 404 means the server cannot enrol such keys), check the challenge, sign
// a text over it at the current time and POST the enrolment. The steps that
// differ are the caller's.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/identity/device_identity.h"
#include "api/identity/platform_key.h"
#include "api/net/api_endpoint.h"
#include "core/error.h"
#include "core/json.h"

namespace korvelin {

// A step's answer: nothing to go on, an outcome to stop with, or a failure.
using EnrollmentStep = Result<std::optional<PlatformKeyState>>;

struct KeyEnrollment {
  std::string_view challenge_path;
  std::string_view challenge_label;
  std::string_view enroll_path;
  std::string_view enroll_label;
  std::string platform_public_key;
  // Reads and checks the challenge answer, keeping what the body needs.
  std::function<EnrollmentStep(const Json& answer)> accept_challenge;
  // The enrolment body, signed by `identity` (whose public key text is
  // `device_public_key`) at `timestamp`; or an outcome to stop with.
  std::function<Result<std::variant<Json, PlatformKeyState>>(
      const DeviceIdentity& identity, const std::string& device_public_key, uint64_t timestamp)>
      enrol_body;
  // Checks the enrolment answer.
  std::function<Result<PlatformKeyState>(const Json& answer)> check_enrolment;
};

Result<PlatformKeyState> challenge_then_enrol(const ApiEndpoint& api, const PlatformKeyContext& context,
                                              const KeyEnrollment& enrollment);

}  // namespace korvelin
