#include "api/platform_key.h"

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
  auto provider = open_platform_provider(storage);
  if (!provider) return std::unexpected(provider.error());
  auto key = open_platform_key(**provider, name, flags);
  if (!key) return std::unexpected(key.error());
  return OpenedKey{std::move(*provider), std::move(*key), false};
}

CngResult<OpenedKey> open_or_create_p256_key(platform::KeyStorage& storage, std::string_view name) {
  auto provider = open_platform_provider(storage);
  if (!provider) return std::unexpected(provider.error());
  if (auto key = open_platform_key(**provider, name)) return OpenedKey{std::move(*provider), std::move(*key), false};

  std::unique_ptr<platform::KeyHandle> key;
  KeyStatus status = (*provider)->create_persisted_key(platform::kAlgorithmEcdsaP256, name, 0, key);
  if (status == ks::ok && key) {
    const auto export_policy = le32(0);
    const auto key_usage = le32(platform::kKeyUsageSigning);
    bool made = key->set_property(platform::kPropertyExportPolicy, export_policy) == ks::ok &&
                key->set_property(platform::kPropertyKeyUsage, key_usage) == ks::ok && key->finalize() == ks::ok;
    if (made) return OpenedKey{std::move(*provider), std::move(key), true};
  }
  if (key) {
    // Whatever the failed step was, the half-made key must not stay behind.
    key->delete_key();
    key.reset();
  }

  // Another process may have created the key meanwhile.
  auto again = open_platform_key(**provider, name);
  if (!again) return std::unexpected(again.error());
  return OpenedKey{std::move(*provider), std::move(*again), false};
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
  auto read = read_two_step([&](std::span<uint8_t> out, uint32_t& result) { return key.sign_hash(digest, out, result); },
                            cng_op::sign_size, cng_op::sign);
  if (!read) return std::unexpected(read.error());
  if (read->written > read->buffer.size() || read->written != kP256SignatureSize) {
    return cng_fail(cng_op::signature_length);
  }
  read->buffer.resize(read->written);
  return std::move(read->buffer);
}

CngResult<Bytes> export_key_blob(platform::KeyHandle& key, std::string_view blob_type) {
  auto read = read_two_step(
      [&](std::span<uint8_t> out, uint32_t& result) { return key.export_key(blob_type, out, result); },
      cng_op::export_size, cng_op::export_key);
  if (!read) return std::unexpected(read.error());
  if (read->written == 0 || read->written > read->buffer.size()) return cng_fail(cng_op::export_length);
  read->buffer.resize(read->written);
  return std::move(read->buffer);
}

CngResult<Bytes> export_p256_public_blob(platform::KeyHandle& key) {
  auto blob = export_key_blob(key, platform::kBlobEccPublic);
  if (!blob) return blob;
  if (blob->size() != kP256PublicBlobSize) return cng_fail(cng_op::public_blob_length);
  if (read_le32(*blob, 0) != platform::kEccPublicP256Magic || read_le32(*blob, 4) != kP256Coordinate) {
    return cng_fail(cng_op::public_format);
  }
  Bytes point;
  point.reserve(1 + 2 * kP256Coordinate);
  point.push_back(0x04);
  point.insert(point.end(), blob->begin() + 8, blob->end());
  return point;
}

CngResult<void> require_not_exportable(platform::KeyHandle& key, std::string_view operation) {
  uint32_t size = 0;
  // Only the size is asked: a key whose private part can leave the provider
  // answers it, a hardware-bound key refuses (its status does not matter).
  if (key.export_key(platform::kBlobEccPrivate, {}, size) == ks::ok) return cng_fail(operation);
  return {};
}

}  // namespace korvelin
