/*
 * Plays the server side of two challenge-and-enrol exchanges that bind a P-256 key to a signed-in
 * device, one plain and one backed by TPM evidence. A challenge call stores a Challenge under a
 * random id; the matching enrol call takes it out through take_challenge, rebuilds the signed text
 * from stored and sent values, checks the signatures and records the key. A key enrolled the plain
 * way becomes the previous key that a later attestation must also sign with. The maps and the
 * rejection list share mutex_, which is not recursive, so helpers that lock it are called only
 * while it is free.
 */
#include "sim/platform_key_routes.h"

#include <chrono>

#include "api/identity/device_proof.h"
#include "api/identity/platform_key_enrollment.h"
#include "api/identity/tpm_attestation.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/p256.h"
#include "core/sha256.h"
#include "sim/auth_model.h"
#include "sim/tpm_test_ca.h"

namespace korvelin::testing {

namespace {

// Seconds. The same value sets the stored expiry and is sent as expiresIn, so both sides count the
// same lifetime.
constexpr int64_t kExpiresIn = 120;

std::optional<Json> object_body(const DoubleRequest& request) {
  auto body = parse_json_strict(request.body);
  if (!body || !body->is_object()) return std::nullopt;
  return std::move(*body);
}

// A missing member reads as an empty string, so callers treat it like a wrong value instead of
// handling absence separately.
std::string text_member(const Json& body, std::string_view key) { return json_string_member(body, key).value_or(""); }

// Key and signature arrive as base64url; if either does not decode, the result is false, the same
// as for a signature that does not match. The signature is checked over the SHA-256 of the text.
bool p256_signature_valid(const std::string& public_key, const std::string& text, const std::string& signature) {
  auto point = decode_base64url(public_key);
  auto raw = decode_base64url(signature);
  return point && raw && p256_verify_digest(*point, sha256(as_bytes(text)), *raw);
}

DoubleResponse unauthorized() { return DoubleResponse::error(401, "unauthorized", "Sign in again."); }

}  // namespace

// The returned function keeps a reference to the model, so the model must outlive it. It goes from
// token to session to device; an ended session is passed over, and a session whose device is not
// listed yields nullopt, which the routes turn into 401.
std::function<std::optional<PlatformKeyDevice>(const DoubleRequest&)> auth_model_devices(const AuthModel& model) {
  return [&model](const DoubleRequest& request) -> std::optional<PlatformKeyDevice> {
    const std::string* authorization = request.header("Authorization");
    if (!authorization || !authorization->starts_with("Bearer ")) return std::nullopt;
    // 7 is the length of "Bearer " with its space.
    const std::string token = authorization->substr(7);
    for (const auto& session : model.sessions()) {
      if (session.access_token != token || session.ended) continue;
      for (const auto& device : model.devices()) {
        if (device.id == session.device_id) return PlatformKeyDevice{device.id, device.public_key};
      }
    }
    return std::nullopt;
  };
}

PlatformKeyModel::PlatformKeyModel(PlatformKeyModelOptions options) : options_(std::move(options)) {}

void PlatformKeyModel::install(ApiDouble& server) {
  server.route("POST", std::string(kPlatformKeyChallengePath), [this](const auto& r) { return platform_challenge(r); });
  server.route("POST", std::string(kPlatformKeyEnrollPath), [this](const auto& r) { return platform_enroll(r); });
  server.route("POST", std::string(kTpmAttestationChallengePath),
               [this](const auto& r) { return attestation_challenge(r); });
  server.route("POST", std::string(kTpmAttestationEnrollPath), [this](const auto& r) { return attestation_enroll(r); });
}

// Takes no lock, because take_challenge and the challenge routes call it while holding mutex_. For
// the same reason a clock supplied in the options must not call back into methods of this model
// that lock.
int64_t PlatformKeyModel::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The hook runs after the model has updated its state, so an edit changes what the client sees but
// not what is enrolled. No lock is held here, so the hook may query the model.
DoubleResponse PlatformKeyModel::answer(std::string_view path, Json answer) const {
  if (edit_answer) edit_answer(path, answer);
  return DoubleResponse::json(200, to_compact_json(answer));
}

// The client gets the same 400 text whatever the cause; the precise reason goes only to
// rejections_. It locks mutex_ itself, so callers must have released it. Requests answered 401
// never come here and leave no entry.
DoubleResponse PlatformKeyModel::reject(std::string why) {
  std::lock_guard lock(mutex_);
  rejections_.push_back(std::move(why));
  return DoubleResponse::error(400, "validation_error", "The device key could not be enrolled.");
}

std::optional<std::string> PlatformKeyModel::platform_key(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  auto it = platform_keys_.find(device_id);
  return it == platform_keys_.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string> PlatformKeyModel::attested_key(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  auto it = attested_keys_.find(device_id);
  return it == attested_keys_.end() ? std::nullopt : std::optional(it->second);
}

// Overwrites whatever key the device had, without any proof. Challenges already issued keep their
// own copy of the previous key and are not affected.
void PlatformKeyModel::set_platform_key(const std::string& device_id, std::string key) {
  std::lock_guard lock(mutex_);
  platform_keys_[device_id] = std::move(key);
}

std::vector<std::string> PlatformKeyModel::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

std::optional<PlatformKeyModel::Challenge> PlatformKeyModel::take_challenge(const Json& body,
                                                                            const PlatformKeyDevice& device,
                                                                            bool attestation, std::string& why) {
  std::lock_guard lock(mutex_);
  auto it = challenges_.find(text_member(body, "challengeId"));
  if (it == challenges_.end()) {
    why = "unknown challenge";
    return std::nullopt;
  }
  Challenge challenge = it->second;
  // Erased before any check, so a failed attempt uses the challenge up too: after a wrong
  // timestamp, a retry with the same id gets "unknown challenge". Lookup and removal under one
  // lock mean two simultaneous enrolments cannot both take it.
  challenges_.erase(it);
  // The kind is compared as well, so a challenge issued for plain enrolment cannot be spent on
  // attestation, or the reverse.
  if (challenge.device_id != device.device_id || challenge.attestation != attestation) {
    why = "challenge of another device or kind";
  } else if (challenge.expires_at < now()) {
    // The last second still counts: issued at 1000 it expires at 1120, passes at 1120 and fails at
    // 1121.
    why = "challenge expired";
  } else if (text_member(body, "challenge") != challenge.challenge) {
    why = "challenge text differs";
  } else if (text_member(body, "platformPublicKey") != challenge.platform_public_key) {
    why = "platform key differs from the challenged one";
  } else {
    auto timestamp = json_i64_member(body, "timestamp");
    // The window reaches both ways and includes its ends: with 300 seconds and a clock at 10000,
    // timestamps 9700 to 10300 pass.
    if (!timestamp || std::llabs(*timestamp - now()) > options_.proof_window_seconds) {
      why = "timestamp outside the proof window";
    } else {
      return challenge;
    }
  }
  return std::nullopt;
}

DoubleResponse PlatformKeyModel::platform_challenge(const DoubleRequest& request) {
  auto device = options_.device_for_request(request);
  if (!device) return unauthorized();
  auto body = object_body(request);
  const std::string key = body ? text_member(*body, "platformPublicKey") : "";
  // A body that is not a JSON object leaves the key empty, so it goes through this same check.
  if (!is_p256_public_key_text(key)) return reject("platform challenge without a P-256 key");
  Json answer = {{"assurance", kPlatformKeyAssurance}, {"algorithm", kAlgorithmP256Sha256}};
  // The key already enrolled for this device needs no new proof: the answer says so and carries no
  // challenge. A different key gets a challenge and replaces the old one once enrolled.
  if (platform_key(device->device_id) == key) {
    answer["enrolled"] = true;
    // The local variable answer hides the method of that name, hence this->.
    return this->answer(kPlatformKeyChallengePath, std::move(answer));
  }
  const std::string id = random_uuid_text();
  const std::string challenge = random_token_text(32);
  {
    std::lock_guard lock(mutex_);
    challenges_[id] = Challenge{device->device_id, challenge, key, std::nullopt, false, now() + kExpiresIn};
  }
  answer["enrolled"] = false;
  answer["challengeId"] = id;
  answer["challenge"] = challenge;
  answer["expiresIn"] = kExpiresIn;
  return this->answer(kPlatformKeyChallengePath, std::move(answer));
}

DoubleResponse PlatformKeyModel::platform_enroll(const DoubleRequest& request) {
  auto device = options_.device_for_request(request);
  if (!device) return unauthorized();
  auto body = object_body(request);
  if (!body) return reject("platform enrolment body is not an object");
  std::string why;
  auto challenge = take_challenge(*body, *device, false, why);
  if (!challenge) return reject(why);
  // The text mixes stored values (challenge, platform key) with the device's own key from the
  // session, so a signature made for another device or challenge does not verify. Reading the
  // timestamp without a check relies on take_challenge having refused a body that lacks one.
  const std::string text = platform_enroll_text(device->device_id, text_member(*body, "challengeId"),
                                                challenge->challenge, *json_u64_member(*body, "timestamp"),
                                                device->device_public_key, challenge->platform_public_key);
  if (!verify_proof_signature(device->device_public_key, text, text_member(*body, "ed25519Signature"))) {
    return reject("device signature does not verify");
  }
  if (!p256_signature_valid(challenge->platform_public_key, text, text_member(*body, "platformSignature"))) {
    return reject("platform signature does not verify");
  }
  // Reached only after both signatures verified over the same text: the device key vouches for the
  // platform key, and the platform key proves possession.
  set_platform_key(device->device_id, challenge->platform_public_key);
  Json answer = {{"enrolled", true},
                 {"assurance", kPlatformKeyAssurance},
                 {"attestationStatus", kPlatformKeyAttestationStatus},
                 {"algorithm", kAlgorithmP256Sha256}};
  return this->answer(kPlatformKeyEnrollPath, std::move(answer));
}

DoubleResponse PlatformKeyModel::attestation_challenge(const DoubleRequest& request) {
  auto device = options_.device_for_request(request);
  if (!device) return unauthorized();
  auto body = object_body(request);
  const std::string key = body ? text_member(*body, "platformPublicKey") : "";
  if (!is_p256_public_key_text(key)) return reject("attestation challenge without a P-256 key");
  // Read before the block below because platform_key locks mutex_ itself. The value is frozen into
  // the challenge, so enrolment asks for the signature of the key announced here even if the
  // device's platform key changes in between.
  const std::optional<std::string> previous = platform_key(device->device_id);
  const std::string id = random_uuid_text();
  const std::string challenge = random_token_text(32);
  {
    std::lock_guard lock(mutex_);
    challenges_[id] = Challenge{device->device_id, challenge, key, previous, true, now() + kExpiresIn};
  }
  Json answer = {{"challengeId", id},
                 {"challenge", challenge},
                 {"expiresIn", kExpiresIn},
                 {"algorithm", kAlgorithmP256Sha256},
                 {"enrolled", false},
                 {"targetAssurance", "tpm-attested"},
                 {"requiresPreviousProof", previous.has_value()},
                 {"previousPlatformPublicKey", previous ? Json(*previous) : Json(nullptr)},
                 {"trustBundleId", kTpmTrustBundleLabel}};
  return this->answer(kTpmAttestationChallengePath, std::move(answer));
}

DoubleResponse PlatformKeyModel::attestation_enroll(const DoubleRequest& request) {
  auto device = options_.device_for_request(request);
  if (!device) return unauthorized();
  auto body = object_body(request);
  if (!body) return reject("attestation enrolment body is not an object");
  std::string why;
  auto challenge = take_challenge(*body, *device, true, why);
  if (!challenge) return reject(why);
  const std::string tpm_public = text_member(*body, "tpmPublic");
  const std::string key_attestation = text_member(*body, "keyAttestation");
  const std::string aik_certificate = text_member(*body, "aikCertificate");
  // The evidence enters the signed text exactly as sent, still base64url, so the signatures also
  // cover it and no part can be swapped afterwards.
  const std::string text =
      tpm_attest_text(device->device_id, text_member(*body, "challengeId"), challenge->challenge,
                      *json_u64_member(*body, "timestamp"), device->device_public_key, challenge->platform_public_key,
                      challenge->previous_platform_public_key, tpm_public, key_attestation, aik_certificate,
                      kTpmTrustBundleLabel);
  if (!verify_proof_signature(device->device_public_key, text, text_member(*body, "ed25519Signature"))) {
    return reject("device signature does not verify");
  }
  if (!p256_signature_valid(challenge->platform_public_key, text, text_member(*body, "platformSignature"))) {
    return reject("platform signature does not verify");
  }
  // A missing member and an explicit null are kept apart here, since the checks below treat them
  // differently.
  auto found = body->find("previousPlatformSignature");
  const Json* previous_signature = found == body->end() ? nullptr : &*found;
  if (challenge->previous_platform_public_key) {
    if (!previous_signature || !previous_signature->is_string() ||
        !p256_signature_valid(*challenge->previous_platform_public_key, text,
                              previous_signature->get<std::string>())) {
      return reject("previous platform signature does not verify");
    }
  } else if (!previous_signature || !previous_signature->is_null()) {
    // Without a previous key the member must be present and null; leaving it out is refused just
    // like sending a signature.
    return reject("previous platform signature not asked for");
  }
  auto certificate = decode_base64url(aik_certificate);
  auto package = decode_base64url(key_attestation);
  auto area = decode_base64url(tpm_public);
  auto point = decode_base64url(challenge->platform_public_key);
  if (!certificate || !package || !area || !point) return reject("evidence is not base64url");
  // An empty verdict means the evidence holds; otherwise it is the reason. The challenged key's
  // point is passed along so that the evidence is judged against the key being enrolled.
  const std::string verdict = check_tpm_evidence(options_.trusted_aik_ca, *certificate, *package, *area, *point);
  if (!verdict.empty()) return reject("evidence: " + verdict);
  {
    std::lock_guard lock(mutex_);
    // Attested keys have their own map, so the device's plain platform key stays as it was and is
    // still the previous key for the next attestation.
    attested_keys_[device->device_id] = challenge->platform_public_key;
  }
  Json answer = {{"enrolled", true},
                 {"assurance", "tpm-attested"},
                 {"algorithm", kAlgorithmP256Sha256},
                 {"attestationStatus", "verified"},
                 {"attestationProvider", kTpmAttestationProvider},
                 {"trustBundleId", kTpmTrustBundleLabel}};
  return this->answer(kTpmAttestationEnrollPath, std::move(answer));
}

}  // namespace korvelin::testing
