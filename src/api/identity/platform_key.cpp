#include "api/identity/platform_key.h"

#include "core/base64.h"
#include "core/log.h"
#include "core/sha256.h"

#include <array>
#include <cstdio>

namespace korvelin {

namespace {

using platform::KeyStatus;
namespace ks = platform::key_status;

constexpr size_t kP256PublicBlobSize = 72;
constexpr size_t kP256Coordinate = 32;
constexpr size_t kP256SignatureSize = 64;

uint32_t read_le32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::array<uint8_t, 4> le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

}  // namespace

std::string CngError::text() const {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<uint32_t>(status));
  return operation + " failed with CNG status 0x" + digits;
}

CngResult<std::unique_ptr<platform::KeyStorageProvider>> open_platform_provider(platform::KeyStorage& storage) {
  std::unique_ptr<platform::KeyStorageProvider> provider;
  KeyStatus status = storage.open_storage_provider(platform::kPlatformProviderName, provider);
  if (status != ks::ok || !provider) return cng_fail(cng_op::open_provider, status);
  return provider;
}

CngResult<std::unique_ptr<platform::KeyHandle>> open_platform_key(platform::KeyStorageProvider& provider,
                                                                  std::string_view name, uint32_t flags) {
  std::unique_ptr<platform::KeyHandle> key;
  KeyStatus status = provider.open_key(name, flags, key);
  if (status != ks::ok) return cng_fail(cng_op::open_key, status);
  if (!key) return cng_fail(cng_op::null_key);
  return key;
}

CngResult<OpenedKey> open_existing_key(platform::KeyStorage& storage, std::string_view name, uint32_t flags) {
  std::unique_ptr<platform::KeyStorageProvider> provider = KORVELIN_TRY(open_platform_provider(storage));
  std::unique_ptr<platform::KeyHandle> key = KORVELIN_TRY(open_platform_key(*provider, name, flags));
  return OpenedKey{std::move(provider), std::move(key), false};
}

CngResult<OpenedKey> open_or_create_p256_key(platform::KeyStorage& storage, std::string_view name) {
  std::unique_ptr<platform::KeyStorageProvider> provider = KORVELIN_TRY(open_platform_provider(storage));
  if (auto key = open_platform_key(*provider, name)) return OpenedKey{std::move(provider), std::move(*key), false};

  std::unique_ptr<platform::KeyHandle> key;
  KeyStatus status = provider->create_persisted_key(platform::kAlgorithmEcdsaP256, name, 0, key);
  if (status == ks::ok && key) {
    const auto export_policy = le32(0);
    const auto key_usage = le32(platform::kKeyUsageSigning);
    bool made = key->set_property(platform::kPropertyExportPolicy, export_policy) == ks::ok &&
                key->set_property(platform::kPropertyKeyUsage, key_usage) == ks::ok && key->finalize() == ks::ok;
    if (made) return OpenedKey{std::move(provider), std::move(key), true};
  }
  if (key) {
    // Whatever the failed step was, the half-made key must not stay behind.
    key->delete_key();
    key.reset();
  }

  // Another process may have created the key meanwhile.
  std::unique_ptr<platform::KeyHandle> again = KORVELIN_TRY(open_platform_key(*provider, name));
  return OpenedKey{std::move(provider), std::move(again), false};
}

CngResult<TwoStepRead> read_two_step(const TwoStepCall& call, std::string_view size_operation,
                                     std::string_view operation, uint32_t max_size,
                                     std::string_view oversized_operation) {
  uint32_t size = 0;
  KeyStatus status = call({}, size);
  if (status != ks::ok || size == 0) return cng_fail(size_operation, status);
  if (size > max_size) return cng_fail(oversized_operation);
  TwoStepRead read{Bytes(size, 0), 0};
  status = call(read.buffer, read.written);
  if (status != ks::ok) return cng_fail(operation, status);
  return read;
}

CngResult<Bytes> sign_with_platform_key(platform::KeyHandle& key, std::span<const uint8_t> digest) {
  TwoStepRead read = KORVELIN_TRY(read_two_step(
      [&](std::span<uint8_t> out, uint32_t& result) { return key.sign_hash(digest, out, result); }, cng_op::sign_size,
      cng_op::sign));
  if (read.written > read.buffer.size() || read.written != kP256SignatureSize) return cng_fail(cng_op::signature_length);
  read.buffer.resize(read.written);
  return std::move(read.buffer);
}

CngResult<Bytes> export_key_blob(platform::KeyHandle& key, std::string_view blob_type) {
  TwoStepRead read = KORVELIN_TRY(read_two_step(
      [&](std::span<uint8_t> out, uint32_t& result) { return key.export_key(blob_type, out, result); },
      cng_op::export_size, cng_op::export_key));
  if (read.written == 0 || read.written > read.buffer.size()) return cng_fail(cng_op::export_length);
  read.buffer.resize(read.written);
  return std::move(read.buffer);
}

CngResult<Bytes> export_p256_public_blob(platform::KeyHandle& key) {
  const Bytes blob = KORVELIN_TRY(export_key_blob(key, platform::kBlobEccPublic));
  if (blob.size() != kP256PublicBlobSize) return cng_fail(cng_op::public_blob_length);
  if (read_le32(blob, 0) != platform::kEccPublicP256Magic || read_le32(blob, 4) != kP256Coordinate) {
    return cng_fail(cng_op::public_format);
  }
  Bytes point;
  point.reserve(1 + 2 * kP256Coordinate);
  point.push_back(0x04);
  point.insert(point.end(), blob.begin() + 8, blob.end());
  return point;
}

CngResult<void> require_not_exportable(platform::KeyHandle& key, std::string_view operation) {
  uint32_t size = 0;
  // Only the size is asked: a key whose private part can leave the provider
  // answers it, a hardware-bound key refuses (its status does not matter).
  if (key.export_key(platform::kBlobEccPrivate, {}, size) == ks::ok) return cng_fail(operation);
  return {};
}

namespace {

CngResult<std::string> sign_text_with(platform::KeyHandle& key, std::string_view text) {
  const Sha256Digest digest = sha256(as_bytes(text));
  const Bytes signature = KORVELIN_TRY(sign_with_platform_key(key, digest));
  return encode_base64url(signature);
}

Result<std::string> signature_or_unavailable(CngResult<std::string> result, std::string_view log_prefix) {
  if (result) return std::move(*result);
  diag_line(std::string(log_prefix) + result.error().text());
  return fail(ErrorCode::platform_key_unavailable, kPlatformKeyUnavailableMessage);
}

}  // namespace

CngResult<std::string> platform_sign_text(platform::KeyStorage& storage, std::string_view name,
                                          std::string_view text) {
  const OpenedKey opened = KORVELIN_TRY(open_or_create_p256_key(storage, name));
  return sign_text_with(*opened.key, text);
}

Result<std::string> platform_sign_error(CngResult<std::string> result) {
  return signature_or_unavailable(std::move(result), "[korvelin-api] platform_key_sign_failed reason=");
}

CngResult<std::string> check_device_root_v1(platform::KeyStorage& storage) {
  const OpenedKey opened = KORVELIN_TRY(open_existing_key(storage, kDeviceRootV1));
  KORVELIN_TRY(export_p256_public_blob(*opened.key));
  KORVELIN_TRY(require_not_exportable(*opened.key));
  return std::string(kDeviceRootV1);
}

CngResult<std::string> device_root_public_key_text(platform::KeyStorage& storage, std::string_view name) {
  const OpenedKey opened = KORVELIN_TRY(open_existing_key(storage, name));
  KORVELIN_TRY(require_not_exportable(*opened.key));
  const Bytes point = KORVELIN_TRY(export_p256_public_blob(*opened.key));
  return encode_base64url(point);
}

CngResult<std::string> sign_with_device_root_v2(platform::KeyStorage& storage, std::string_view name,
                                                std::string_view text) {
  const OpenedKey opened = KORVELIN_TRY(open_existing_key(storage, name));
  return sign_text_with(*opened.key, text);
}

CngResult<std::string> sign_with_device_root_v1(platform::KeyStorage& storage, std::string_view name,
                                                std::string_view text) {
  const OpenedKey opened = KORVELIN_TRY(open_existing_key(storage, name));
  KORVELIN_TRY(require_not_exportable(*opened.key));
  return sign_text_with(*opened.key, text);
}

Result<std::string> tpm_sign_error(CngResult<std::string> result) {
  return signature_or_unavailable(std::move(result), "[korvelin-api] tpm_attestation_state=v2_sign_failed reason=");
}

Result<uint64_t> unix_time_now() { return unix_time_at(std::chrono::system_clock::now()); }

Result<uint64_t> unix_time_at(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (now.time_since_epoch().count() < 0) return fail(ErrorCode::unexpected, kSystemTimeUnavailableMessage);
  return static_cast<uint64_t>(seconds);
}

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

PlatformKeyContext system_platform_key_context(platform::KeyStorage& keys, std::stop_token stop) {
  return PlatformKeyContext{keys, [] { return load_or_create_device_identity(); },
                            [] { return unix_time_now(); }, std::move(stop)};
}

}  // namespace korvelin
