#pragma once

// The blob layouts the key stores of this platform answer: the provider's
// public and private ECC blobs, the RSA public blob, the opaque key blob
// around a TPM public area and the key attestation package.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvelin::platform {

// ECCPUBLICBLOB (72 bytes) from a 65-byte uncompressed P-256 point.
std::vector<uint8_t> ecc_public_blob(std::span<const uint8_t> point);
// ECCPRIVATEBLOB (104 bytes): the public blob's fields under the private magic, then d.
std::vector<uint8_t> ecc_private_blob(std::span<const uint8_t> point, std::span<const uint8_t> scalar);
// RSAPUBLICBLOB; exponent and modulus big-endian.
std::vector<uint8_t> rsa_public_blob(std::span<const uint8_t> exponent, std::span<const uint8_t> modulus);
// OpaqueKeyBlob: the 52-byte header, then the marshalled TPM2B_PUBLIC and TPM2B_PRIVATE.
std::vector<uint8_t> pcp_key_blob(std::span<const uint8_t> tpm2b_public, std::span<const uint8_t> tpm2b_private);

// One certification of a key by an attestation identity key.
struct KeyAttestationEntry {
  std::string_view aik_name;  // ASCII
  std::span<const uint8_t> aik_digest;
  std::span<const uint8_t> attestation;
  std::span<const uint8_t> signature;
};
std::vector<uint8_t> key_attestation_package(std::span<const KeyAttestationEntry> entries);

}  // namespace korvelin::platform
