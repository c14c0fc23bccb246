#pragma once

// The key storage of the platform: named, persisted signing keys kept by a
// provider, reached through provider and key handles. Every call answers a
// 32-bit status (0 for success, otherwise one of the values below or a TPM
// response code mapped into the TPM status range); nothing here throws.
//
// Buffers follow one rule: an empty output span asks only for the size, which
// comes back in `result`; otherwise the bytes are written into the span and
// `result` tells how many were written.
//
// Dropping a handle releases it. A key handle keeps what it needs of its
// provider alive, but callers release keys before their provider.

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace korvelin::platform {

using KeyStatus = int32_t;

namespace key_status {
inline constexpr KeyStatus ok = 0;
inline constexpr KeyStatus bad_data = static_cast<KeyStatus>(0x80090005);
inline constexpr KeyStatus bad_flags = static_cast<KeyStatus>(0x80090009);
inline constexpr KeyStatus no_memory = static_cast<KeyStatus>(0x8009000E);
inline constexpr KeyStatus exists = static_cast<KeyStatus>(0x8009000F);
inline constexpr KeyStatus not_permitted = static_cast<KeyStatus>(0x80090010);
inline constexpr KeyStatus not_found = static_cast<KeyStatus>(0x80090011);
inline constexpr KeyStatus bad_keyset = static_cast<KeyStatus>(0x80090016);
inline constexpr KeyStatus invalid_handle = static_cast<KeyStatus>(0x80090026);
inline constexpr KeyStatus invalid_parameter = static_cast<KeyStatus>(0x80090027);
inline constexpr KeyStatus buffer_too_small = static_cast<KeyStatus>(0x80090028);
inline constexpr KeyStatus not_supported = static_cast<KeyStatus>(0x80090029);
inline constexpr KeyStatus internal_error = static_cast<KeyStatus>(0x8009002D);
inline constexpr KeyStatus device_not_ready = static_cast<KeyStatus>(0x80090030);
// A TPM response code r is reported as tpm_base | (r & 0xFFF).
inline constexpr KeyStatus tpm_base = static_cast<KeyStatus>(0x80280000);
}  // namespace key_status

// The provider that holds hardware-bound keys.
inline constexpr std::string_view kPlatformProviderName = "Microsoft Platform Crypto Provider";

// Algorithm of the device keys.
inline constexpr std::string_view kAlgorithmEcdsaP256 = "ECDSA_P256";

// open_key flag: the key belongs to the machine, not to the user.
inline constexpr uint32_t kMachineKeyFlag = 0x20;

// Blob types of export_key.
inline constexpr std::string_view kBlobEccPublic = "ECCPUBLICBLOB";
inline constexpr std::string_view kBlobEccPrivate = "ECCPRIVATEBLOB";
inline constexpr std::string_view kBlobOpaqueKey = "OpaqueKeyBlob";
inline constexpr std::string_view kBlobRsaPublic = "RSAPUBLICBLOB";

// Properties. The first two are set on a new key before finalize, each a
// 4-byte little-endian number; the last two are read.
inline constexpr std::string_view kPropertyExportPolicy = "Export Policy";
inline constexpr std::string_view kPropertyKeyUsage = "Key Usage";
inline constexpr std::string_view kPropertyKeyAttestation = "PCP_TPM12_KEYATTESTATION";
inline constexpr std::string_view kPropertyCertificate = "SmartCardKeyCertificate";

inline constexpr uint32_t kKeyUsageSigning = 2;

// Blob magics (little-endian 32-bit words at the start of a blob).
inline constexpr uint32_t kEccPublicP256Magic = 0x31534345;   // "ECS1"
inline constexpr uint32_t kEccPrivateP256Magic = 0x32534345;  // "ECS2"
inline constexpr uint32_t kRsaPublicMagic = 0x31415352;       // "RSA1"
inline constexpr uint32_t kPcpKeyBlobMagic = 0x4D504350;      // "PCPM"
inline constexpr uint32_t kPcpKeyBlobTpm20 = 2;
inline constexpr uint32_t kPcpKeyBlobHeaderSize = 52;
inline constexpr uint32_t kKeyAttestationTag = 0x414B3254;   // "T2KA"

// Answers a value by the buffer rule above: its size for an empty output,
// else the bytes (buffer_too_small when they do not fit).
inline KeyStatus answer_bytes(std::span<const uint8_t> value, std::span<uint8_t> output, uint32_t& result) {
  result = static_cast<uint32_t>(value.size());
  if (output.empty()) return key_status::ok;
  if (output.size() < value.size()) {
    result = 0;
    return key_status::buffer_too_small;
  }
  if (!value.empty()) std::memcpy(output.data(), value.data(), value.size());
  return key_status::ok;
}

class KeyHandle {
 public:
  virtual ~KeyHandle() = default;

  // Only before finalize.
  virtual KeyStatus set_property(std::string_view property, std::span<const uint8_t> value) = 0;
  // Makes a created key real and persisted; a key of that name that appeared
  // in the meantime makes this fail with key_status::exists.
  virtual KeyStatus finalize() = 0;
  // Signs a 32-byte digest; ECDSA P-256 signatures are r then s, 32 bytes each.
  virtual KeyStatus sign_hash(std::span<const uint8_t> digest, std::span<uint8_t> output, uint32_t& result) = 0;
  virtual KeyStatus export_key(std::string_view blob_type, std::span<uint8_t> output, uint32_t& result) = 0;
  virtual KeyStatus get_property(std::string_view property, std::span<uint8_t> output, uint32_t& result) = 0;
  // Removes the key from the storage (also a created key not yet finalized).
  // The handle is useless afterwards and is only dropped.
  virtual KeyStatus delete_key() = 0;
};

class KeyStorageProvider {
 public:
  virtual ~KeyStorageProvider() = default;

  // A key that does not exist gives key_status::bad_keyset. Success may leave
  // `key` empty only in a broken provider; callers check.
  virtual KeyStatus open_key(std::string_view name, uint32_t flags, std::unique_ptr<KeyHandle>& key) = 0;
  // A new key that exists only in the handle until finalize.
  virtual KeyStatus create_persisted_key(std::string_view algorithm, std::string_view name, uint32_t flags,
                                         std::unique_ptr<KeyHandle>& key) = 0;
};

class KeyStorage {
 public:
  virtual ~KeyStorage() = default;

  virtual KeyStatus open_storage_provider(std::string_view name, std::unique_ptr<KeyStorageProvider>& provider) = 0;
};

}  // namespace korvelin::platform

namespace korvelin::platform {

// The key storage of this machine: the TPM store when a TPM answers on the
// default device, else the software store; keys of the user under the local
// application-data folder, machine keys under /var/lib/korvelin-launcher.
// Without a usable application-data folder no provider opens.
std::unique_ptr<KeyStorage> open_system_key_storage(std::string_view attestation_key_name);

}  // namespace korvelin::platform
