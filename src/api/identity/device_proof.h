#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "api/identity/device_identity.h"
#include "core/error.h"

namespace korvelin {

// The proof headers of one signed API request.
struct RequestProof {
  uint64_t timestamp = 0;  // unix seconds
  std::string nonce;       // 43 characters, URL-safe base64 of 32 random bytes
  std::string signature;   // 86 characters, URL-safe base64
};

inline constexpr std::string_view kDeviceTimestampHeader = "X-Korvelin-Device-Timestamp";
inline constexpr std::string_view kDeviceNonceHeader = "X-Korvelin-Device-Nonce";
inline constexpr std::string_view kDeviceProofHeader = "X-Korvelin-Device-Proof";

// The members of the registration proof, which the registration request
// repeats under the same keys.
struct RegistrationProofFields {
  std::string challenge_id;
  std::string challenge;
  int64_t timestamp = 0;
  std::string username;
  std::string email;
  std::string device_public_key;
  std::string device_fingerprint;
};

// Where a request proof takes its time and its nonce from. The defaults are
// the system clock and the operating system's random source; tests give fixed ones.
struct ProofSources {
  std::function<std::chrono::system_clock::time_point()> now;
  // Fills the 32 nonce bytes.
  std::function<void(std::span<uint8_t>)> random;
};
ProofSources system_proof_sources();

// Signs bytes with the device key: the 86-character URL-safe signature text.
std::string sign_base64url(const DeviceIdentity& identity, std::span<const uint8_t> bytes);

std::string sign_refresh_proof(const DeviceIdentity& identity, std::string_view device_id, int64_t timestamp,
                               std::string_view refresh_token);

// `path` is the request's path with its query. The body is hashed as given
// (empty for a request without one).
Result<RequestProof> build_request_proof(const DeviceIdentity& identity, std::string_view method,
                                         std::string_view path, std::string_view access_token,
                                         std::span<const uint8_t> body);
Result<RequestProof> build_request_proof(const DeviceIdentity& identity, std::string_view method,
                                         std::string_view path, std::string_view access_token,
                                         std::span<const uint8_t> body, const ProofSources& sources);

Result<std::string> build_registration_proof(const DeviceIdentity& identity, const RegistrationProofFields& fields);

// The signed texts, exactly as the signer builds them; the server side (and
// the test API double) rebuilds them from a request to check a signature.
std::string refresh_proof_text(std::string_view device_id, int64_t timestamp, std::string_view refresh_token);
std::string request_proof_text(std::string_view method, std::string_view path, uint64_t timestamp,
                               std::string_view nonce, std::string_view access_token,
                               std::span<const uint8_t> body);
// Fails only when a member is not valid UTF-8.
Result<std::string> registration_proof_text(const RegistrationProofFields& fields);

// Checks an 86-character signature text over `text` against a 43-character
// public key text. Answers false for any malformed input.
bool verify_proof_signature(std::string_view public_key_text, std::string_view text,
                            std::string_view signature_text);

// Byte-wise checks of texts received from the server.
bool is_ed25519_public_key_text(std::string_view text);
bool is_p256_public_key_text(std::string_view text);

}  // namespace korvelin
