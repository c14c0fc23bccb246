#pragma once

// The hardware-key outcome after a sign-in: TPM attestation first, and when
// the machine or the server cannot do that, enrolment of the non-exportable
// platform key "Korvelin.DeviceRoot.v1" without attestation.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/net/api_endpoint.h"
#include "api/identity/platform_key.h"

namespace korvelin {

inline constexpr std::string_view kPlatformEnrollLabel = "korvelin-launcher-platform-enroll-v1";
static_assert(kPlatformEnrollLabel.size() == 36);

inline constexpr std::string_view kPlatformKeyChallengePath = "/v2/launcher/auth/platform-key/challenge";
inline constexpr std::string_view kPlatformKeyEnrollPath = "/v2/launcher/auth/platform-key/enroll";
inline constexpr std::string_view kPlatformKeyAssurance = "platform-key-unattested";
inline constexpr std::string_view kPlatformKeyAttestationStatus = "unverified";

// With the machine's key storage (see open_system_key_storage), the stored
// device identity and the system clock. `stop` is the calling command's: a
// command that is dropped abandons the requests of its enrolment too.
Result<PlatformKeyState> ensure_platform_key(const ApiEndpoint& api, std::string_view device_id, std::stop_token stop = {});
Result<PlatformKeyState> ensure_platform_key(const ApiEndpoint& api, std::string_view device_id,
                                             const PlatformKeyContext& context);

Result<PlatformKeyState> enroll_platform_key(const ApiEndpoint& api, std::string_view device_id,
                                             const PlatformKeyContext& context);

std::string platform_enroll_text(std::string_view device_id, std::string_view challenge_id,
                                 std::string_view challenge, uint64_t timestamp, std::string_view device_public_key,
                                 std::string_view platform_public_key);

// A member of the challenge answer that must be there.
Result<std::string> require_challenge_text(const std::optional<std::string>& text);
Result<uint64_t> require_challenge_number(const std::optional<uint64_t>& number);

}  // namespace korvelin
