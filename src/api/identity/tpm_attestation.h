#pragma once

// TPM attestation enrolment: the device key "Korvelin.DeviceRoot.v2" is
// proven to live in this machine's TPM (its public area, the certification
// by the attestation identity key and that key's certificate) and enrolled
// for the signed-in device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/net/api_endpoint.h"
#include "api/identity/platform_key.h"

namespace korvelin {

// Fixed texts agreed with the server.
inline constexpr std::string_view kTpmTrustBundleLabel = "korvelin-pcp-tpm-trust-bundle-2026-12-01-v1";
inline constexpr std::string_view kTpmAttestLabel = "korvelin-launcher-tpm-attest-v1";
static_assert(kTpmTrustBundleLabel.size() == 43);
static_assert(kTpmAttestLabel.size() == 31);

inline constexpr std::string_view kTpmAttestationChallengePath = "/v2/launcher/auth/platform-key/attestation/challenge";
inline constexpr std::string_view kTpmAttestationEnrollPath = "/v2/launcher/auth/platform-key/attestation/enroll";
inline constexpr std::string_view kTpmAttestationProvider = "windows-pcp-tpm";

// The evidence of DeviceRoot.v2, each field URL-safe base64.
struct TpmEvidence {
  std::string platform_public_key;
  std::string tpm_public;
  std::string key_attestation;
  std::string aik_certificate;
};

std::string tpm_attest_text(std::string_view device_id, std::string_view challenge_id, std::string_view challenge,
                            uint64_t timestamp, std::string_view device_public_key,
                            std::string_view platform_public_key,
                            const std::optional<std::string>& previous_platform_public_key,
                            std::string_view tpm_public, std::string_view key_attestation,
                            std::string_view aik_certificate, std::string_view trust_bundle_id);

// Opens DeviceRoot.v2 again and collects its evidence, checking it as it goes.
CngResult<TpmEvidence> collect_tpm_evidence(platform::KeyStorage& keys);

Result<PlatformKeyState> enroll_tpm_attestation(const ApiEndpoint& api, std::string_view device_id,
                                                const PlatformKeyContext& context);

}  // namespace korvelin
