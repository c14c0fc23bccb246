#include "api/identity/tpm_attestation.h"

#include "api/identity/device_proof.h"
#include "api/identity/key_enrollment.h"
#include "api/net/json_limited.h"
#include "api/identity/tpm_structures.h"
#include "core/base64.h"
#include "core/log.h"
#include "core/uuid.h"

namespace korvelin {

namespace {

namespace state = platform_key_state;

constexpr std::string_view kChallengeLabel = "tpm_attestation_challenge";
constexpr std::string_view kEnrollLabel = "tpm_attestation_enroll";
constexpr std::string_view kTargetAssurance = "tpm-attested";
constexpr std::string_view kAttestationVerified = "verified";

constexpr std::string_view kChallengeInvalidMessage = "The TPM attestation challenge was invalid.";
constexpr std::string_view kResponseInvalidMessage = "The TPM attestation response was invalid.";
constexpr std::string_view kInvalidDeviceIdentityMessage = "The TPM device identity is invalid.";

constexpr std::string_view kLineTpmUnavailable = "[korvelin-api] tpm_attestation_state=tpm_unavailable reason=";
constexpr std::string_view kLineEvidenceUnavailable =
    "[korvelin-api] tpm_attestation_state=evidence_unavailable reason=";
constexpr std::string_view kLinePreviousMissing = "[korvelin-api] previous_platform_key_state=missing reason=";
constexpr std::string_view kLinePreviousUnreadable = "[korvelin-api] previous_platform_key_state=unreadable reason=";
constexpr std::string_view kLinePreviousSignFailed = "[korvelin-api] previous_platform_key_state=sign_failed reason=";
constexpr std::string_view kLinePreviousMismatch = "[korvelin-api] previous_platform_key_state=mismatch";

void log_reason(std::string_view line, const CngError& error) { diag_line(std::string(line) + error.text()); }

struct Challenge {
  std::string challenge_id;
  std::string challenge;
  uint64_t expires_in = 0;
  std::string algorithm;
  bool enrolled = false;
  std::string target_assurance;
  bool requires_previous_proof = false;
  std::optional<std::string> previous_platform_public_key;
  std::string trust_bundle_id;
};

std::optional<Challenge> decode_challenge(const Json& body) {
  auto challenge_id = json_string_member(body, "challengeId");
  auto challenge = json_string_member(body, "challenge");
  auto expires_in = json_u64_member(body, "expiresIn");
  auto algorithm = json_string_member(body, "algorithm");
  auto enrolled = json_bool_member(body, "enrolled");
  auto target_assurance = json_string_member(body, "targetAssurance");
  auto requires_previous_proof = json_bool_member(body, "requiresPreviousProof");
  auto previous_key = json_optional_string_member(body, "previousPlatformPublicKey");
  auto trust_bundle_id = json_string_member(body, "trustBundleId");
  if (!challenge_id || !challenge || !expires_in || !algorithm || !enrolled || !target_assurance ||
      !requires_previous_proof || !previous_key || !trust_bundle_id) {
    return std::nullopt;
  }
  return Challenge{std::move(*challenge_id),     std::move(*challenge),    *expires_in,
                   std::move(*algorithm),        *enrolled,                std::move(*target_assurance),
                   *requires_previous_proof,     std::move(*previous_key), std::move(*trust_bundle_id)};
}

bool challenge_acceptable(const Challenge& c) {
  if (c.enrolled || c.target_assurance != kTargetAssurance || c.algorithm != kAlgorithmP256Sha256) return false;
  if (c.trust_bundle_id.size() != kTpmTrustBundleLabel.size() || c.trust_bundle_id != kTpmTrustBundleLabel) {
    return false;
  }
  if (!is_uuid_text(c.challenge_id) || !is_ed25519_public_key_text(c.challenge)) return false;
  if (c.expires_in < kMinChallengeExpiresIn || c.expires_in > kMaxChallengeExpiresIn) return false;
  if (c.requires_previous_proof) {
    return c.previous_platform_public_key && is_p256_public_key_text(*c.previous_platform_public_key);
  }
  return !c.previous_platform_public_key;
}

bool enrollment_acceptable(const Json& body, bool& shape_ok) {
  const auto enrolled = json_bool_member(body, "enrolled");
  const auto assurance = json_string_member(body, "assurance");
  const auto algorithm = json_string_member(body, "algorithm");
  const auto status = json_string_member(body, "attestationStatus");
  const auto provider = json_string_member(body, "attestationProvider");
  const auto bundle = json_string_member(body, "trustBundleId");
  shape_ok = enrolled && assurance && algorithm && status && provider && bundle;
  return shape_ok && *enrolled && *assurance == kTargetAssurance && *algorithm == kAlgorithmP256Sha256 &&
         *status == kAttestationVerified && *provider == kTpmAttestationProvider && *bundle == kTpmTrustBundleLabel;
}

// Step 1: the key exists (created when missing) and passes the verdict; a
// key this run created and that fails is removed again.
CngResult<void> prepare_device_key(platform::KeyStorage& keys) {
  OpenedKey opened = KORVELIN_TRY(open_or_create_p256_key(keys, kDeviceRootV2));
  auto verdict = verify_tpm_key(keys, *opened.key);
  if (!verdict && opened.created) opened.key->delete_key();
  opened.key.reset();
  opened.provider.reset();
  return verdict;
}

}  // namespace

std::string tpm_attest_text(std::string_view device_id, std::string_view challenge_id, std::string_view challenge,
                            uint64_t timestamp, std::string_view device_public_key,
                            std::string_view platform_public_key,
                            const std::optional<std::string>& previous_platform_public_key,
                            std::string_view tpm_public, std::string_view key_attestation,
                            std::string_view aik_certificate, std::string_view trust_bundle_id) {
  std::string text(kTpmAttestLabel);
  for (std::string_view line : {device_id, challenge_id, challenge}) (text += '\n') += line;
  (text += '\n') += std::to_string(timestamp);
  const std::string_view previous =
      previous_platform_public_key ? std::string_view(*previous_platform_public_key) : std::string_view("-");
  for (std::string_view line : {device_public_key, platform_public_key, previous, tpm_public, key_attestation,
                                aik_certificate, trust_bundle_id, kAlgorithmP256Sha256}) {
    (text += '\n') += line;
  }
  return text;
}

CngResult<TpmEvidence> collect_tpm_evidence(platform::KeyStorage& keys) {
  const OpenedKey opened = KORVELIN_TRY(open_existing_key(keys, kDeviceRootV2));
  platform::KeyHandle& key = *opened.key;
  KORVELIN_TRY(verify_tpm_key(keys, key));
  const Bytes point = KORVELIN_TRY(export_p256_public_blob(key));
  const PcpKeyBlob blob = KORVELIN_TRY(parse_pcp_key_blob(key));
  if (blob.point != point) return cng_fail("DeviceRoot.v2 public identity changed during evidence collection");
  const Bytes package = KORVELIN_TRY(read_ncrypt_property(key, platform::kPropertyKeyAttestation));
  const AikAttestation attestation = KORVELIN_TRY(parse_key_attestation(keys, package));
  if (attestation.certified_name != blob.name) {
    return cng_fail("DeviceRoot.v2 certified Name changed during evidence collection");
  }
  const Bytes certificate = KORVELIN_TRY(read_aik_certificate(keys));
  return TpmEvidence{encode_base64url(point), encode_base64url(blob.tpmt_public), encode_base64url(package),
                     encode_base64url(certificate)};
}

Result<PlatformKeyState> enroll_tpm_attestation(const ApiEndpoint& api, std::string_view device_id,
                                                const PlatformKeyContext& context) {
  platform::KeyStorage& keys = context.keys;
  if (auto prepared = prepare_device_key(keys); !prepared) {
    log_reason(kLineTpmUnavailable, prepared.error());
    return PlatformKeyState(state::tpm_unavailable);
  }
  auto evidence = collect_tpm_evidence(keys);
  if (!evidence) {
    log_reason(kLineEvidenceUnavailable, evidence.error());
    return PlatformKeyState(state::tpm_unavailable);
  }
  if (!is_p256_public_key_text(evidence->platform_public_key)) {
    return fail(ErrorCode::invalid_device_identity, kInvalidDeviceIdentityMessage);
  }

  std::optional<Challenge> challenge;
  std::string previous_key_name;
  KeyEnrollment enrollment;
  enrollment.challenge_path = kTpmAttestationChallengePath;
  enrollment.challenge_label = kChallengeLabel;
  enrollment.enroll_path = kTpmAttestationEnrollPath;
  enrollment.enroll_label = kEnrollLabel;
  enrollment.platform_public_key = evidence->platform_public_key;
  enrollment.accept_challenge = [&](const Json& answer) -> EnrollmentStep {
    challenge = decode_challenge(answer);
    if (!challenge) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
    if (!challenge_acceptable(*challenge)) return fail(ErrorCode::invalid_response, kChallengeInvalidMessage);
    if (!challenge->requires_previous_proof) return std::nullopt;
    auto checked = check_device_root_v1(keys);
    if (!checked) {
      log_reason(kLinePreviousMissing, checked.error());
      return PlatformKeyState(state::previous_proof_unavailable);
    }
    auto previous_text = device_root_public_key_text(keys, *checked);
    if (!previous_text) {
      log_reason(kLinePreviousUnreadable, previous_text.error());
      return PlatformKeyState(state::previous_proof_unavailable);
    }
    if (*previous_text != *challenge->previous_platform_public_key) {
      diag_line(kLinePreviousMismatch);
      return PlatformKeyState(state::previous_proof_mismatch);
    }
    previous_key_name = std::move(*checked);
    return std::nullopt;
  };
  enrollment.enrol_body = [&](const DeviceIdentity& identity, const std::string& device_public_key,
                              uint64_t timestamp) -> Result<std::variant<Json, PlatformKeyState>> {
    const std::string text =
        tpm_attest_text(device_id, challenge->challenge_id, challenge->challenge, timestamp, device_public_key,
                        evidence->platform_public_key, challenge->previous_platform_public_key, evidence->tpm_public,
                        evidence->key_attestation, evidence->aik_certificate, challenge->trust_bundle_id);
    const std::string ed25519_signature = sign_base64url(identity, as_bytes(text));
    const std::string platform_signature =
        KORVELIN_TRY(tpm_sign_error(sign_with_device_root_v2(keys, kDeviceRootV2, text)));
    std::optional<std::string> previous_signature;
    if (challenge->requires_previous_proof) {
      auto signed_previous = sign_with_device_root_v1(keys, previous_key_name, text);
      if (!signed_previous) {
        log_reason(kLinePreviousSignFailed, signed_previous.error());
        return PlatformKeyState(state::previous_proof_unavailable);
      }
      previous_signature = std::move(*signed_previous);
    }
    return Json{
        {"aikCertificate", evidence->aik_certificate},
        {"challenge", challenge->challenge},
        {"challengeId", challenge->challenge_id},
        {"ed25519Signature", ed25519_signature},
        {"keyAttestation", evidence->key_attestation},
        {"platformPublicKey", evidence->platform_public_key},
        {"platformSignature", platform_signature},
        {"previousPlatformSignature", optional_text_json(previous_signature)},
        {"timestamp", timestamp},
        {"tpmPublic", evidence->tpm_public},
    };
  };
  enrollment.check_enrolment = [](const Json& answer) -> Result<PlatformKeyState> {
    bool shape_ok = false;
    const bool acceptable = enrollment_acceptable(answer, shape_ok);
    if (!shape_ok) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
    if (!acceptable) return fail(ErrorCode::invalid_response, kResponseInvalidMessage);
    return PlatformKeyState(state::tpm_attested);
  };
  return challenge_then_enrol(api, context, enrollment);
}

}  // namespace korvelin
