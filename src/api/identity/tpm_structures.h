#pragma once

// Readers and checks of the TPM evidence of a device key: the provider's
// opaque key blob with its TPM public area, the TPM Name, the AIK's RSA
// public blob, the key attestation package and its certification structure.
// Every length is checked against the bytes that remain before it is used.
// TPM structures are big-endian, the provider's own structures little-endian.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "api/identity/platform_key.h"

namespace korvelin {

// Largest property value or attestation package accepted.
inline constexpr size_t kMaxKeyPropertySize = 65536;

struct PcpKeyBlob {
  Bytes tpmt_public;
  Bytes name;   // 34 bytes: 0x000B then SHA-256 of tpmt_public
  Bytes point;  // 65 bytes: 0x04, x, y
};

struct CertifiedNames {
  Bytes name;
  Bytes qualified_name;
};

// The attestation identity key's entry of a key attestation package.
struct AikAttestation {
  std::string aik_name;
  Bytes digest;
  Bytes attestation;
  Bytes signature;
  Bytes certified_name;
  Bytes qualified_name;
};

CngResult<Bytes> read_ncrypt_property(platform::KeyHandle& handle, std::string_view property);

CngResult<PcpKeyBlob> parse_pcp_key_blob(platform::KeyHandle& key);
CngResult<PcpKeyBlob> parse_pcp_key_blob_bytes(std::span<const uint8_t> blob);

// The uncompressed P-256 point of an ECC public area.
CngResult<Bytes> parse_tpmt_public(std::span<const uint8_t> area);
CngResult<void> parse_tpmt_sym_def_object(std::span<const uint8_t> area, size_t& position);
CngResult<void> parse_tpmt_ecc_scheme(std::span<const uint8_t> area, size_t& position);
CngResult<Bytes> tpm_object_name(std::span<const uint8_t> area);

// SHA-256 of the modulus of the AIK's RSA public blob, once the blob passed.
CngResult<Bytes> aik_digest_from_rsa_public_blob(std::span<const uint8_t> blob);

// Opens the AIK to learn its digest, then reads the package.
CngResult<AikAttestation> parse_key_attestation(platform::KeyStorage& storage, std::span<const uint8_t> package);
CngResult<AikAttestation> parse_key_attestation_package(std::span<const uint8_t> package,
                                                        std::span<const uint8_t> aik_digest);
CngResult<CertifiedNames> parse_tpms_attest(std::span<const uint8_t> attest);

CngResult<Bytes> read_aik_certificate(platform::KeyStorage& storage);

// One verdict on a device key: P-256, not exportable, its public area the
// same key, certified by the AIK. The handle stays the caller's.
CngResult<void> verify_tpm_key(platform::KeyStorage& storage, platform::KeyHandle& key);

}  // namespace korvelin
