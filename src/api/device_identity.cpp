#include "api/device_identity.h"

#include "core/base64.h"
#include "core/secret_buffer.h"

namespace korvelin {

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

}  // namespace korvelin
