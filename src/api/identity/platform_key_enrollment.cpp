#include "api/identity/platform_key_enrollment.h"

#include "api/identity/device_proof.h"
#include "api/identity/key_enrollment.h"
#include "api/net/json_limited.h"
#include "api/identity/tpm_attestation.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/uuid.h"

namespace korvelin {

namespace {

namespace state = platform_key_state;

constexpr std::string_view kChallengeLabel = "platform_key_challenge";
constexpr std::string_view kEnrollLabel = "platform_key_enroll";
constexpr size_t kChallengeTextSize = 43;
constexpr size_t kChallengeBytes = 32;

constexpr std::string_view kResponseInvalidMessage = "The device protection response was invalid.";
constexpr std::string_view kChallengeInvalidMessage = "The device protection challenge was invalid.";
constexpr std::string_view kEnrollmentInvalidMessage = "The device protection enrollment response was invalid.";

constexpr std::string_view kLineCompatibilityFallback = "[korvelin-api] tpm_attestation_state=compatibility_fallback";
constexpr std::string_view kLineTpmOutcome = "[korvelin-api] tpm_attestation_state=";
constexpr std::string_view kLineSoftwareFallback = "[korvelin-api] platform_key_state=software_fallback reason=";
constexpr std::string_view kLinePublicExportFailed = "[korvelin-api] platform_key_public_export_failed reason=";

// Step 1: a usable, hardware-bound key (created when missing).
CngResult<void> probe_platform_key(platform::KeyStorage& keys) {
  const OpenedKey opened = KORVELIN_TRY(open_or_create_p256_key(keys, kDeviceRootV1));
  KORVELIN_TRY(export_p256_public_blob(*opened.key));
  return require_not_exportable(*opened.key);
}

CngResult<std::string> platform_public_key_text(platform::KeyStorage& keys) {
  const OpenedKey opened = KORVELIN_TRY(open_or_create_p256_key(keys, kDeviceRootV1));
  const Bytes point = KORVELIN_TRY(export_p256_public_blob(*opened.key));
  return encode_base64url(point);
}

struct Challenge {
  bool enrolled = false;
  std::string assurance;
  std::string algorithm;
  std::optional<std::string> challenge_id;
  std::optional<std::string> challenge;
  std::optional<uint64_t> expires_in;
};

std::optional<Challenge> decode_challenge(const Json& body) {
  auto enrolled = json_bool_member(body, "enrolled");
  auto assurance = json_string_member(body, "assurance");
  auto algorithm = json_string_member(body, "algorithm");
  auto challenge_id = json_optional_string_member(body, "challengeId");
  auto challenge = json_optional_string_member(body, "challenge");
  auto expires_in = json_optional_u64_member(body, "expiresIn");
  if (!enrolled || !assurance || !algorithm || !challenge_id || !challenge || !expires_in) return std::nullopt;
  return Challenge{*enrolled,        std::move(*assurance), std::move(*algorithm), std::move(*challenge_id),
                   std::move(*challenge), *expires_in};
}

NativeError challenge_invalid() { return new_native_error(ErrorCode::invalid_response, kChallengeInvalidMessage); }

bool challenge_text_valid(const std::string& challenge) {
  if (challenge.size() != kChallengeTextSize) return false;
  auto decoded = decode_base64url(challenge);
  return decoded && decoded->size() == kChallengeBytes;
}

}  // namespace

std::string platform_enroll_text(std::string_view device_id, std::string_view challenge_id,
                                 std::string_view challenge, uint64_t timestamp, std::string_view device_public_key,
                                 std::string_view platform_public_key) {
  std::string text(kPlatformEnrollLabel);
  const std::string time = std::to_string(timestamp);
  for (std::string_view line :
       {device_id, challenge_id, challenge, std::string_view(time), device_public_key, platform_public_key,
        kAlgorithmP256Sha256}) {
    (text += '\n') += line;
  }
  return text;
}

Result<std::string> require_challenge_text(const std::optional<std::string>& text) {
  if (!text) return std::unexpected(challenge_invalid());
  return *text;
}

Result<uint64_t> require_challenge_number(const std::optional<uint64_t>& number) {
  if (!number) return std::unexpected(challenge_invalid());
  return *number;
}

Result<PlatformKeyState> ensure_platform_key(const ApiEndpoint& api, std::string_view device_id, std::stop_token stop) {
  // Chosen afresh each time, like the rest of the user's storage: the TPM
  // may have become usable, and the data folder is read from the environment.
  const auto keys = platform::open_system_key_storage(kAttestationIdentityKey);
  return ensure_platform_key(api, device_id, system_platform_key_context(*keys, std::move(stop)));
}

Result<PlatformKeyState> ensure_platform_key(const ApiEndpoint& api, std::string_view device_id,
                                             const PlatformKeyContext& context) {
  PlatformKeyState attested = KORVELIN_TRY(enroll_tpm_attestation(api, device_id, context));
  if (attested == state::tpm_attested) return attested;
  if (attested == state::tpm_unavailable || attested == state::backend_unsupported) {
    diag_line(kLineCompatibilityFallback);
    return enroll_platform_key(api, device_id, context);
  }
  diag_line(std::string(kLineTpmOutcome) + attested);
  return attested;
}

Result<PlatformKeyState> enroll_platform_key(const ApiEndpoint& api, std::string_view device_id,
                                             const PlatformKeyContext& context) {
  platform::KeyStorage& keys = context.keys;
  if (auto probe = probe_platform_key(keys); !probe) {
    diag_line(std::string(kLineSoftwareFallback) + probe.error().text());
    return PlatformKeyState(state::software_fallback);
  }
  auto platform_public_key = platform_public_key_text(keys);
  if (!platform_public_key) {
    diag_line(std::string(kLinePublicExportFailed) + platform_public_key.error().text());
    return fail(ErrorCode::platform_key_unavailable, kPlatformKeyUnavailableMessage);
  }
  std::string challenge_id;
  std::string challenge_text;
  KeyEnrollment enrollment;
  enrollment.challenge_path = kPlatformKeyChallengePath;
  enrollment.challenge_label = kChallengeLabel;
  enrollment.enroll_path = kPlatformKeyEnrollPath;
  enrollment.enroll_label = kEnrollLabel;
  enrollment.platform_public_key = *platform_public_key;
  enrollment.accept_challenge = [&](const Json& answer) -> EnrollmentStep {
    auto challenge = decode_challenge(answer);
    if (!challenge) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
    if (challenge->algorithm != kAlgorithmP256Sha256 || challenge->assurance != kPlatformKeyAssurance) {
      return fail(ErrorCode::invalid_response, kResponseInvalidMessage);
    }
    if (challenge->enrolled) return PlatformKeyState(state::already_enrolled);
    std::string id = KORVELIN_TRY(require_challenge_text(challenge->challenge_id));
    std::string text = KORVELIN_TRY(require_challenge_text(challenge->challenge));
    const uint64_t expires_in = KORVELIN_TRY(require_challenge_number(challenge->expires_in));
    if (!is_uuid_text(id) || expires_in < kMinChallengeExpiresIn || expires_in > kMaxChallengeExpiresIn ||
        !challenge_text_valid(text)) {
      return std::unexpected(challenge_invalid());
    }
    challenge_id = std::move(id);
    challenge_text = std::move(text);
    return std::nullopt;
  };
  enrollment.enrol_body = [&](const DeviceIdentity& identity, const std::string& device_public_key,
                              uint64_t timestamp) -> Result<std::variant<Json, PlatformKeyState>> {
    const std::string text = platform_enroll_text(device_id, challenge_id, challenge_text, timestamp,
                                                  device_public_key, *platform_public_key);
    const std::string ed25519_signature = sign_base64url(identity, as_bytes(text));
    const std::string platform_signature =
        KORVELIN_TRY(platform_sign_error(platform_sign_text(keys, kDeviceRootV1, text)));
    return Json{
        {"challenge", challenge_text},
        {"challengeId", challenge_id},
        {"ed25519Signature", ed25519_signature},
        {"platformPublicKey", *platform_public_key},
        {"platformSignature", platform_signature},
        {"timestamp", timestamp},
    };
  };
  enrollment.check_enrolment = [](const Json& answer) -> Result<PlatformKeyState> {
    const auto done = json_bool_member(answer, "enrolled");
    const auto assurance = json_string_member(answer, "assurance");
    const auto status = json_string_member(answer, "attestationStatus");
    const auto algorithm = json_string_member(answer, "algorithm");
    if (!done || !assurance || !status || !algorithm) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
    if (!*done || *algorithm != kAlgorithmP256Sha256 || *assurance != kPlatformKeyAssurance ||
        *status != kPlatformKeyAttestationStatus) {
      return fail(ErrorCode::invalid_response, kEnrollmentInvalidMessage);
    }
    return PlatformKeyState(state::enrolled);
  };
  return challenge_then_enrol(api, context, enrollment);
}

}  // namespace korvelin
