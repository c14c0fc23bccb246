#pragma once

// Platform keys: persisted ECDSA P-256 keys of the platform key provider and
// the small operations both hardware-key enrolments share. Every operation
// opens the provider and the key itself and releases both before it returns.
// Key operations never log; their failure is a CngError that the enrolments
// turn into an outcome or an error.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/identity/device_identity.h"
#include "api/net/http_client.h"
#include "core/error.h"
#include "core/json.h"
#include "platform/key_storage.h"

namespace korvelin {

using Bytes = std::vector<uint8_t>;

inline constexpr std::string_view kDeviceRootV1 = "Korvelin.DeviceRoot.v1";
inline constexpr std::string_view kDeviceRootV2 = "Korvelin.DeviceRoot.v2";
inline constexpr std::string_view kAttestationIdentityKey = "Korvelin.AttestationIdentity.v1";

// The failure of one key-storage step: the step's fixed text and the status
// the provider answered (-1 when the call succeeded with a result of the wrong
// shape).
struct CngError {
  std::string operation;
  int32_t status = -1;

  // "<operation> failed with CNG status 0x<8 lowercase hex digits>"
  std::string text() const;
  bool operator==(const CngError&) const = default;
};

template <typename T>
using CngResult = std::expected<T, CngError>;

inline std::unexpected<CngError> cng_fail(std::string_view operation, int32_t status = -1) {
  return std::unexpected(CngError{std::string(operation), status});
}

namespace cng_op {
inline constexpr std::string_view open_provider = "NCryptOpenStorageProvider";
inline constexpr std::string_view open_key = "NCryptOpenKey";
inline constexpr std::string_view null_key = "CNG returned null key handle";
inline constexpr std::string_view sign_size = "NCryptSignHash(size)";
inline constexpr std::string_view sign = "NCryptSignHash";
inline constexpr std::string_view signature_length = "unexpected TPM signature length";
inline constexpr std::string_view export_size = "NCryptExportKey(size)";
inline constexpr std::string_view export_key = "NCryptExportKey";
inline constexpr std::string_view export_length = "NCryptExportKey length";
inline constexpr std::string_view public_blob_length = "unexpected TPM P-256 public blob length";
inline constexpr std::string_view public_format = "unexpected TPM public-key format";
inline constexpr std::string_view exportable = "TPM private key is exportable";
}  // namespace cng_op

// A provider and one of its keys. The key is released before the provider.
struct OpenedKey {
  std::unique_ptr<platform::KeyStorageProvider> provider;
  std::unique_ptr<platform::KeyHandle> key;
  bool created = false;
};

CngResult<std::unique_ptr<platform::KeyStorageProvider>> open_platform_provider(platform::KeyStorage& storage);
CngResult<std::unique_ptr<platform::KeyHandle>> open_platform_key(platform::KeyStorageProvider& provider,
                                                                  std::string_view name, uint32_t flags = 0);
// The provider and an existing key; never creates one.
CngResult<OpenedKey> open_existing_key(platform::KeyStorage& storage, std::string_view name, uint32_t flags = 0);

// The provider's two-call pattern: `call` with an empty buffer asks for the
// size, then fills a zeroed buffer of that size. A failed or empty size query
// is `size_operation` (with status 0 for an empty answer), a size above
// `max_size` is `oversized_operation` (-1), a failed fill is `operation`. The
// answer is the buffer and the count the fill reported, still to be checked.
struct TwoStepRead {
  Bytes buffer;
  uint32_t written = 0;
};
using TwoStepCall = std::function<platform::KeyStatus(std::span<uint8_t>, uint32_t&)>;
CngResult<TwoStepRead> read_two_step(const TwoStepCall& call, std::string_view size_operation,
                                     std::string_view operation, uint32_t max_size = UINT32_MAX,
                                     std::string_view oversized_operation = {});

CngResult<OpenedKey> open_or_create_p256_key(platform::KeyStorage& storage, std::string_view name);
CngResult<Bytes> sign_with_platform_key(platform::KeyHandle& key, std::span<const uint8_t> digest);
CngResult<Bytes> export_key_blob(platform::KeyHandle& key, std::string_view blob_type);
// The 65-byte uncompressed point of a P-256 key.
CngResult<Bytes> export_p256_public_blob(platform::KeyHandle& key);
// Fails with `operation` when the private key can be exported.
CngResult<void> require_not_exportable(platform::KeyHandle& key, std::string_view operation = cng_op::exportable);

inline constexpr std::string_view kPlatformKeyUnavailableMessage = "Hardware-backed device protection is unavailable.";
inline constexpr std::string_view kSystemTimeUnavailableMessage = "System time is unavailable.";

// Signs the SHA-256 of the text with the named key, creating the key when it
// is missing: the 86-character URL-safe signature text.
CngResult<std::string> platform_sign_text(platform::KeyStorage& storage, std::string_view name, std::string_view text);
// Logs a failure as platform_key_sign_failed and makes it platform_key_unavailable.
Result<std::string> platform_sign_error(CngResult<std::string> result);

// The existing, exportable-checked key "Korvelin.DeviceRoot.v1": its name.
CngResult<std::string> check_device_root_v1(platform::KeyStorage& storage);
// The 87-character URL-safe text of an existing, non-exportable key's point.
CngResult<std::string> device_root_public_key_text(platform::KeyStorage& storage, std::string_view name);
// Signs with an existing key; v1 also insists that the key is not exportable.
CngResult<std::string> sign_with_device_root_v2(platform::KeyStorage& storage, std::string_view name,
                                                std::string_view text);
CngResult<std::string> sign_with_device_root_v1(platform::KeyStorage& storage, std::string_view name,
                                                std::string_view text);
// Logs a failure as tpm_attestation_state=v2_sign_failed and makes it platform_key_unavailable.
Result<std::string> tpm_sign_error(CngResult<std::string> result);

// Whole seconds since 1970; a clock before 1970 is `unexpected` "System time is unavailable.".
Result<uint64_t> unix_time_now();
Result<uint64_t> unix_time_at(std::chrono::system_clock::time_point now);

Json optional_text_json(const std::optional<std::string>& text);

// Sets "Authorization: Bearer <token>".

// The outcome text of a hardware-key enrolment.
using PlatformKeyState = std::string;

namespace platform_key_state {
inline constexpr std::string_view tpm_attested = "tpm-attested";
inline constexpr std::string_view tpm_unavailable = "tpm-unavailable";
inline constexpr std::string_view backend_unsupported = "backend-unsupported";
inline constexpr std::string_view previous_proof_unavailable = "previous-proof-unavailable";
inline constexpr std::string_view previous_proof_mismatch = "previous-proof-mismatch";
inline constexpr std::string_view enrolled = "enrolled";
inline constexpr std::string_view already_enrolled = "already-enrolled";
inline constexpr std::string_view software_fallback = "software-fallback";
}  // namespace platform_key_state

inline constexpr std::string_view kAlgorithmP256Sha256 = "p256-sha256";
// The lifetime a challenge answer may announce, in seconds (both ends included).
inline constexpr uint64_t kMinChallengeExpiresIn = 30;
inline constexpr uint64_t kMaxChallengeExpiresIn = 300;

// What an enrolment uses besides the API state: the key storage, the device
// identity, the clock and the caller's cancellation.
struct PlatformKeyContext {
  platform::KeyStorage& keys;
  std::function<Result<DeviceIdentity>()> load_identity;
  std::function<Result<uint64_t>()> now;
  std::stop_token stop;
};
// The stored device identity and the system clock, with the caller's keys.
PlatformKeyContext system_platform_key_context(platform::KeyStorage& keys, std::stop_token stop = {});

}  // namespace korvelin
