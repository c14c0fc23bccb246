#include "api/identity/device_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/base64.h"
#include "core/log.h"
#include "core/random.h"
#include "core/secret_buffer.h"
#include "core/unicode_space.h"
#include "platform/app_data.h"
#include "platform/data_protection.h"
#include "platform/file_presence.h"
#include "security/atomic_file.h"
#include "security/limited_read.h"
#include "security/path_text.h"

namespace korvelin {
namespace {
constexpr std::string_view kTooLargeMessage = "Protected data is too large.";
constexpr std::string_view kProtectFailedMessage = "Windows data protection could not protect the device identity.";
constexpr std::string_view kUnprotectFailedMessage =
    "The protected device identity is corrupt or cannot be read for this Windows user.";
constexpr std::string_view kCorruptMessage = "The protected device identity is corrupt.";
constexpr std::string_view kInvalidMessage = "The protected device identity is invalid.";
constexpr std::string_view kSaveFailedMessage = "Could not save the protected device identity.";

constexpr std::string_view kProductFolder = "/KorvelinLauncher/v2/";
constexpr std::string_view kLegacyProductFolder = "/KorvelinTrove/v2/";

[[noreturn]] void random_source_lost() {
  std::fputs("fatal: the operating system's random source is unavailable\n", stderr);
  std::abort();
}

// Reads the blob of a file whose identity was just read successfully and
// copies it unchanged over the current file.
Status copy_blob_to_current(std::string_view from, std::string_view current) {
  const std::vector<uint8_t> blob = KORVELIN_TRY(read_base64_file(from));
  return save_protected_device_identity(current, blob);
}

Result<DeviceIdentity> create_device_identity(std::string_view path) {
  Ed25519Secret secret{};
  if (!fill_random(secret)) random_source_lost();
  auto identity = DeviceIdentity::from_secret(secret);

  SecretBuffer plaintext(64);
  std::copy(secret.begin(), secret.end(), plaintext.data());
  std::copy(identity.public_key().begin(), identity.public_key().end(), plaintext.data() + 32);
  wipe(secret);
  const std::vector<uint8_t> blob = KORVELIN_TRY(dpapi_transform(plaintext.span(), DpapiDirection::protect));
  // A failed save drops the new key; the next call makes another.
  KORVELIN_TRY(save_protected_device_identity(path, blob));
  return identity;
}

}  // namespace

DeviceIdentity::DeviceIdentity(const Ed25519Secret& secret, const Ed25519Public& public_key)
    : secret_(secret), public_(public_key) {}

DeviceIdentity DeviceIdentity::from_secret(const Ed25519Secret& secret) {
  return DeviceIdentity(secret, ed25519_public_key(secret));
}

DeviceIdentity::DeviceIdentity(DeviceIdentity&& other) noexcept : secret_(other.secret_), public_(other.public_) {
  other.clear();
}

DeviceIdentity& DeviceIdentity::operator=(DeviceIdentity&& other) noexcept {
  if (this != &other) {
    secret_ = other.secret_;
    public_ = other.public_;
    other.clear();
  }
  return *this;
}

DeviceIdentity::~DeviceIdentity() { clear(); }

void DeviceIdentity::clear() noexcept {
  wipe(secret_);
  public_.fill(0);
}

std::string DeviceIdentity::public_key_text() const { return encode_base64url(public_); }

Ed25519Signature DeviceIdentity::sign(std::span<const uint8_t> message) const { return ed25519_sign(secret_, message); }

Result<std::vector<uint8_t>> dpapi_transform(std::span<const uint8_t> bytes, DpapiDirection direction) {
  // The system service takes a 32-bit length.
  if (bytes.size() >= (uint64_t{1} << 32)) return fail(ErrorCode::native_unavailable, kTooLargeMessage);
  const bool protect = direction == DpapiDirection::protect;
  auto result = protect ? platform::protect_for_current_user(bytes) : platform::unprotect_for_current_user(bytes);
  if (result) return std::move(*result);

  const std::string op = protect ? "protect" : "unprotect";
  const std::string number = std::to_string(static_cast<uint32_t>(result.error()));
  diag_line("[korvelin-api] dpapi_failed operation=" + op + " win32_error=" + number);
  return fail(new_native_error(protect ? ErrorCode::native_unavailable : ErrorCode::invalid_device_identity,
                               protect ? kProtectFailedMessage : kUnprotectFailedMessage,
                               "dpapi_operation=" + op + " win32_error=" + number));
}

Result<std::string> device_identity_path() {
  const std::string base = KORVELIN_TRY(platform::local_app_data_folder());
  return base + std::string(kProductFolder) + std::string(kIdentityFileName);
}

std::optional<std::string> legacy_identity_path() {
  auto base = platform::local_app_data_folder();
  if (!base) return std::nullopt;
  return *base + std::string(kLegacyProductFolder) + std::string(kIdentityFileName);
}

Result<std::vector<uint8_t>> read_canonical_base64_file(std::string_view path, uint64_t limit,
                                                        const NativeError& not_utf8,
                                                        const NativeError& not_base64) {
  const std::vector<uint8_t> bytes = KORVELIN_TRY(read_file_limited(path, limit));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!decode_utf8(text)) return fail(not_utf8);
  auto blob = decode_base64(trim_unicode_white_space(text));
  if (!blob) return fail(not_base64);
  return std::move(*blob);
}

Result<std::vector<uint8_t>> read_base64_file(std::string_view path) {
  const NativeError corrupt = new_native_error(ErrorCode::invalid_device_identity, kCorruptMessage);
  return read_canonical_base64_file(path, kProtectedIdentityFileLimit, corrupt, corrupt);
}

Result<DeviceIdentity> read_protected_device_identity(std::string_view path) {
  const std::vector<uint8_t> blob = KORVELIN_TRY(read_base64_file(path));
  std::vector<uint8_t> unprotected = KORVELIN_TRY(dpapi_transform(blob, DpapiDirection::unprotect));
  SecretBuffer plaintext(std::move(unprotected));
  if (plaintext.size() != 64) return fail(ErrorCode::invalid_device_identity, kInvalidMessage);

  Ed25519Secret secret{};
  std::copy_n(plaintext.data(), secret.size(), secret.begin());
  auto identity = DeviceIdentity::from_secret(secret);
  wipe(secret);
  if (!std::equal(identity.public_key().begin(), identity.public_key().end(), plaintext.data() + 32)) {
    return fail(ErrorCode::invalid_device_identity, kInvalidMessage);
  }
  return identity;
}

Status save_protected_device_identity(std::string_view path, std::span<const uint8_t> blob) {
  // The writer's own error is not passed on.
  if (!write_file_atomically(path, encode_base64(blob))) return fail(ErrorCode::native_unavailable, kSaveFailedMessage);
  return {};
}

Result<DeviceIdentity> load_or_create_device_identity() {
  const std::string current = KORVELIN_TRY(device_identity_path());
  std::optional<std::string> legacy = legacy_identity_path();
  const bool legacy_exists = legacy && platform::path_has_metadata(*legacy);

  if (platform::path_has_metadata(current)) {
    auto identity = read_protected_device_identity(current);
    if (identity) return identity;
    // Only a file that is there and unusable for this user is replaced from
    // the earlier product's key. A file that could not be read at the moment
    // (storage unavailable, refused by the folder rules) is reported: its key
    // may be the registered one, and overwriting it would lose it for good.
    if (!has_code(identity.error(), ErrorCode::invalid_device_identity) || !legacy_exists) return identity;
    auto recovered = read_protected_device_identity(*legacy);
    if (!recovered) return identity;
    KORVELIN_TRY(copy_blob_to_current(*legacy, current));
    diag_line("[korvelin-api] device_identity_recovered source=wpf");
    return recovered;
  }

  if (legacy_exists) {
    // An earlier product's key that cannot be read blocks a new key too.
    DeviceIdentity recovered = KORVELIN_TRY(read_protected_device_identity(*legacy));
    KORVELIN_TRY(copy_blob_to_current(*legacy, current));
    return recovered;
  }

  return create_device_identity(current);
}

}  // namespace korvelin
