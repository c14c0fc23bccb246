#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// File names and limits of the protected identity file.
inline constexpr std::string_view kIdentityFileName = "launcher-ed25519.dpapi";
inline constexpr uint64_t kProtectedIdentityFileLimit = 65536;

// <local application data>/KorvelinLauncher/v2/launcher-ed25519.dpapi. The
// folder also holds the saved session and the sign-in lock file.
Result<std::string> device_identity_path();

// The earlier desktop product's identity file, only ever read; nullopt when
// there is no local application-data folder.
std::optional<std::string> legacy_identity_path();

// The decoded content of a protected file: at most 64 KiB of UTF-8 holding
// canonical padded base64, white space around it allowed.
Result<std::vector<uint8_t>> read_base64_file(std::string_view path);

// The same reading for any protected file, with the caller's own errors for
// text that is not UTF-8 and for text that is not canonical base64. Errors of
// the bounded read come back unchanged.
Result<std::vector<uint8_t>> read_canonical_base64_file(std::string_view path, uint64_t limit,
                                                        const NativeError& not_utf8,
                                                        const NativeError& not_base64);

Result<DeviceIdentity> read_protected_device_identity(std::string_view path);

// Writes the blob as base64 text, replacing the file atomically.
Status save_protected_device_identity(std::string_view path, std::span<const uint8_t> blob);

// The device identity of this user: read from its file, recovered once from
// the earlier product's file, or created and saved. Every call reads the file
// afresh; a present but unusable file is never replaced by a new key.
Result<DeviceIdentity> load_or_create_device_identity();

}  // namespace korvelin
