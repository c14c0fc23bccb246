#include "api/identity/device_proof.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "api/identity/proof_labels.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/random.h"
#include "core/secret_buffer.h"
#include "core/sha256.h"

namespace korvelin {
namespace {
constexpr std::string_view kRequestProofMessage = "Could not create the device request proof.";
constexpr std::string_view kSystemTimeMessage = "Windows system time is unavailable.";
constexpr std::string_view kRegistrationProofMessage = "Could not create the device registration proof.";

constexpr size_t kNonceBytes = 32;

void system_random(std::span<uint8_t> out) {
  if (!fill_random(out)) {
    // No usable random source: nothing sensible can continue.
    std::fputs("fatal: the operating system's random source is unavailable\n", stderr);
    std::abort();
  }
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string join_lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out.push_back('\n');
    out.append(line);
    first = false;
  }
  return out;
}

}  // namespace

ProofSources system_proof_sources() {
  return ProofSources{[] { return std::chrono::system_clock::now(); }, system_random};
}

std::string sign_base64url(const DeviceIdentity& identity, std::span<const uint8_t> bytes) {
  return encode_base64url(identity.sign(bytes));
}

std::string refresh_proof_text(std::string_view device_id, int64_t timestamp, std::string_view refresh_token) {
  return join_lines({kRefreshProofLabel, device_id, std::to_string(timestamp), sha256_hex(refresh_token)});
}

std::string sign_refresh_proof(const DeviceIdentity& identity, std::string_view device_id, int64_t timestamp,
                               std::string_view refresh_token) {
  return sign_base64url(identity, as_bytes(refresh_proof_text(device_id, timestamp, refresh_token)));
}

std::string request_proof_text(std::string_view method, std::string_view path, uint64_t timestamp,
                               std::string_view nonce, std::string_view access_token,
                               std::span<const uint8_t> body) {
  return join_lines({kRequestProofLabel, upper_ascii(method), path, std::to_string(timestamp), nonce,
                     sha256_hex(access_token), sha256_hex(body)});
}

Result<RequestProof> build_request_proof(const DeviceIdentity& identity, std::string_view method,
                                         std::string_view path, std::string_view access_token,
                                         std::span<const uint8_t> body) {
  return build_request_proof(identity, method, path, access_token, body, system_proof_sources());
}

Result<RequestProof> build_request_proof(const DeviceIdentity& identity, std::string_view method,
                                         std::string_view path, std::string_view access_token,
                                         std::span<const uint8_t> body, const ProofSources& sources) {
  // The path is checked before the clock or the random source is touched.
  if (path.empty() || path.front() != '/' || path.find_first_of("\r\n") != std::string_view::npos) {
    return fail(ErrorCode::native_unavailable, kRequestProofMessage);
  }

  const auto since_epoch = sources.now().time_since_epoch();
  if (since_epoch < std::chrono::system_clock::duration::zero()) return fail(ErrorCode::native_unavailable, kSystemTimeMessage);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();

  std::array<uint8_t, kNonceBytes> raw{};
  sources.random(raw);
  RequestProof proof;
  proof.timestamp = static_cast<uint64_t>(seconds);
  proof.nonce = encode_base64url(raw);
  wipe(raw);

  proof.signature = sign_base64url(
      identity, as_bytes(request_proof_text(method, path, proof.timestamp, proof.nonce, access_token, body)));
  return proof;
}

Result<std::string> registration_proof_text(const RegistrationProofFields& fields) {
  // Members in the byte order of their keys, which is how the server rebuilds
  // the object; "challenge" comes before "challengeId".
  OrderedJson object;
  object["challenge"] = fields.challenge;
  object["challengeId"] = fields.challenge_id;
  object["deviceFingerprint"] = fields.device_fingerprint;
  object["devicePublicKey"] = fields.device_public_key;
  object["email"] = fields.email;
  object["timestamp"] = fields.timestamp;
  object["username"] = fields.username;
  object["version"] = std::string(kRegistrationProofLabel);
  try {
    // Strict: a text that is not UTF-8 is refused rather than altered, since
    // the server must rebuild the very same bytes.
    return object.dump(-1, ' ', false, OrderedJson::error_handler_t::strict);
  } catch (const std::exception&) {
    return fail(ErrorCode::native_unavailable, kRegistrationProofMessage);
  }
}

Result<std::string> build_registration_proof(const DeviceIdentity& identity, const RegistrationProofFields& fields) {
  const std::string text = KORVELIN_TRY(registration_proof_text(fields));
  return sign_base64url(identity, as_bytes(text));
}

bool verify_proof_signature(std::string_view public_key_text, std::string_view text,
                            std::string_view signature_text) {
  auto key = decode_base64url(public_key_text);
  auto signature = decode_base64url(signature_text);
  if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
  Ed25519Public public_key{};
  std::copy(key->begin(), key->end(), public_key.begin());
  return ed25519_verify(public_key, as_bytes(text), *signature);
}

bool is_ed25519_public_key_text(std::string_view text) {
  if (text.size() != 43) return false;
  auto bytes = decode_base64url(text);
  return bytes && bytes->size() == 32 && encode_base64url(*bytes) == text;
}

bool is_p256_public_key_text(std::string_view text) {
  auto bytes = decode_base64url(text);
  return bytes && bytes->size() == 65 && (*bytes)[0] == 4 && encode_base64url(*bytes) == text;
}

}  // namespace korvelin
