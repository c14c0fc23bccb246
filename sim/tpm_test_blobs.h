#pragma once

// Builders of the provider and TPM structures of device-key evidence, for
// tests that need well-formed bytes or one field changed.

#include <cstdint>
#include <string_view>
#include <vector>

namespace korvelin::testing {

using Bytes = std::vector<uint8_t>;

Bytes be16_bytes(uint16_t value);
Bytes le16_bytes(uint16_t value);
Bytes le32_bytes(uint32_t value);
Bytes concat(std::initializer_list<Bytes> parts);
// A TPM2B: big-endian u16 size, then the bytes.
Bytes tpm2b(const Bytes& content);
// UTF-16LE units of an ASCII text, with the terminating NUL.
Bytes utf16z(std::string_view ascii);

// An ECC public area; every field can be replaced with raw bytes.
struct TpmtPublicParts {
  uint16_t type = 0x0023;
  uint16_t name_alg = 0x000B;
  uint32_t attributes = 0x00040072;  // fixedTPM, fixedParent, sensitiveDataOrigin, userWithAuth, sign
  Bytes auth_policy;
  Bytes symmetric = {0x00, 0x10};
  Bytes scheme = {0x00, 0x18, 0x00, 0x0B};  // ECDSA with SHA-256
  uint16_t curve = 0x0003;
  Bytes kdf = {0x00, 0x10};
  Bytes x = Bytes(32, 0x11);
  Bytes y = Bytes(32, 0x22);
  Bytes trailing;

  Bytes build() const;
};

// The provider's opaque key blob around a public area (and optional private part).
Bytes pcp_key_blob(const Bytes& tpmt_public, const Bytes& tpm2b_private = {});

// RSAPUBLICBLOB of an RSA public key.
Bytes rsa_public_blob(const Bytes& exponent, const Bytes& modulus);

// TPMS_ATTEST of a certification.
struct TpmsAttestParts {
  Bytes signer = Bytes(34, 0x5A);
  Bytes extra;
  Bytes certified_name;
  Bytes qualified_name;
  Bytes trailing;

  Bytes build() const;
};

// One entry of a key attestation package, name given as UTF-16LE bytes.
struct Ak2tEntry {
  Bytes name;
  Bytes digest;
  Bytes attestation;
  Bytes signature;

  Bytes build() const;
};

Bytes ak2t_package(const std::vector<Bytes>& entries);

}  // namespace korvelin::testing
