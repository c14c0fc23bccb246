#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ed25519.h"
#include "core/error.h"

namespace korvelin {

// The device's Ed25519 key pair. The secret half is overwritten with zeros
// when the value is dropped or moved from; the value cannot be copied.
class DeviceIdentity {
 public:
  // Derives the public half from the secret.
  static DeviceIdentity from_secret(const Ed25519Secret& secret);

  DeviceIdentity(DeviceIdentity&& other) noexcept;
  DeviceIdentity& operator=(DeviceIdentity&& other) noexcept;
  DeviceIdentity(const DeviceIdentity&) = delete;
  DeviceIdentity& operator=(const DeviceIdentity&) = delete;
  ~DeviceIdentity();

  const Ed25519Public& public_key() const { return public_; }
  // The public key as 43 characters of URL-safe base64 (`devicePublicKey`).
  std::string public_key_text() const;
  Ed25519Signature sign(std::span<const uint8_t> message) const;

 private:
  DeviceIdentity(const Ed25519Secret& secret, const Ed25519Public& public_key);
  void clear() noexcept;

  Ed25519Secret secret_{};
  Ed25519Public public_{};
};

enum class DpapiDirection { protect, unprotect };

// Protects or unprotects bytes for the current user. Every protected file of
// the launcher goes through here; a failure logs one "dpapi_failed" line and
// answers the direction's error. The result of unprotect is a plaintext:
// callers wipe it when done.
Result<std::vector<uint8_t>> dpapi_transform(std::span<const uint8_t> bytes, DpapiDirection direction);

}  // namespace korvelin
