/*
 * Holds an Ed25519 key pair that signs messages and clears itself, and passes byte blocks through
 * Windows data protection. A move copies both halves and then clears the source, so the secret
 * does not stay behind in it. The data protection call is independent of the key pair and turns a
 * system error into a log line and an error value.
 */
#include "api/device_identity.h"

#include "core/base64.h"
#include "core/log.h"
#include "core/secret_buffer.h"
#include "platform/data_protection.h"

namespace korvelin {
namespace {

constexpr std::string_view kCodeNativeUnavailable = "native_unavailable";
constexpr std::string_view kCodeInvalidIdentity = "invalid_device_identity";
constexpr std::string_view kMsgTooLarge = "Protected data is too large.";
constexpr std::string_view kMsgProtectFailed = "Windows data protection could not protect the device identity.";
constexpr std::string_view kMsgUnprotectFailed =
    "The protected device identity is corrupt or cannot be read for this Windows user.";

}  // namespace

// Takes both halves as given without checking that they match; from_secret passes a public half it
// has just derived.
DeviceIdentity::DeviceIdentity(const Ed25519Secret& secret, const Ed25519Public& public_key)
    : secret_(secret), public_(public_key) {}

// The caller's own copy of the secret is not wiped here.
DeviceIdentity DeviceIdentity::from_secret(const Ed25519Secret& secret) {
  return DeviceIdentity(secret, ed25519_public_key(secret));
}

DeviceIdentity::DeviceIdentity(DeviceIdentity&& other) noexcept : secret_(other.secret_), public_(other.public_) {
  other.clear();
}

DeviceIdentity& DeviceIdentity::operator=(DeviceIdentity&& other) noexcept {
  // Without this test a self-move would clear the key it is meant to keep.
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
  if (bytes.size() >= (uint64_t{1} << 32)) return fail(kCodeNativeUnavailable, kMsgTooLarge);
  const bool protect = direction == DpapiDirection::protect;
  auto result = protect ? platform::protect_for_current_user(bytes) : platform::unprotect_for_current_user(bytes);
  if (result) return std::move(*result);

  const std::string op = protect ? "protect" : "unprotect";
  // The unsigned cast prints a code with its top bit set as a positive number: 0x8009000B becomes
  // 2148073483.
  const std::string number = std::to_string(static_cast<uint32_t>(result.error()));
  diag_line("[korvelin-api] dpapi_failed operation=" + op + " win32_error=" + number);
  return fail(new_native_error(protect ? kCodeNativeUnavailable : kCodeInvalidIdentity,
                               protect ? kMsgProtectFailed : kMsgUnprotectFailed,
                               "dpapi_operation=" + op + " win32_error=" + number));
}

}  // namespace korvelin
