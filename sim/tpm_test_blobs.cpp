#include "sim/tpm_test_blobs.h"

namespace korvelin::testing {

Bytes be16_bytes(uint16_t value) { return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)}; }

Bytes le16_bytes(uint16_t value) { return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)}; }

Bytes le32_bytes(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes tpm2b(const Bytes& content) { return concat({be16_bytes(static_cast<uint16_t>(content.size())), content}); }

Bytes utf16z(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

Bytes TpmtPublicParts::build() const {
  Bytes attrs = {static_cast<uint8_t>(attributes >> 24), static_cast<uint8_t>(attributes >> 16),
                 static_cast<uint8_t>(attributes >> 8), static_cast<uint8_t>(attributes)};
  return concat({be16_bytes(type), be16_bytes(name_alg), attrs, tpm2b(auth_policy), symmetric, scheme,
                 be16_bytes(curve), kdf, tpm2b(x), tpm2b(y), trailing});
}

Bytes pcp_key_blob(const Bytes& tpmt_public, const Bytes& tpm2b_private) {
  Bytes pub = tpm2b(tpmt_public);
  Bytes header = concat({le32_bytes(0x4D504350), le32_bytes(52), le32_bytes(2), le32_bytes(0),
                         le32_bytes(static_cast<uint32_t>(pub.size())),
                         le32_bytes(static_cast<uint32_t>(tpm2b_private.size()))});
  for (int i = 0; i < 7; ++i) header = concat({header, le32_bytes(0)});
  return concat({header, pub, tpm2b_private});
}

Bytes rsa_public_blob(const Bytes& exponent, const Bytes& modulus) {
  return concat({le32_bytes(0x31415352), le32_bytes(static_cast<uint32_t>(modulus.size() * 8)),
                 le32_bytes(static_cast<uint32_t>(exponent.size())), le32_bytes(static_cast<uint32_t>(modulus.size())),
                 le32_bytes(0), le32_bytes(0), exponent, modulus});
}

Bytes TpmsAttestParts::build() const {
  Bytes clock_and_firmware(25, 0x01);
  return concat({be16_bytes(0xFF54), be16_bytes(0x4347), be16_bytes(0x8017), tpm2b(signer), tpm2b(extra),
                 clock_and_firmware, tpm2b(certified_name), tpm2b(qualified_name), trailing});
}

Bytes Ak2tEntry::build() const {
  Bytes body = concat({le16_bytes(static_cast<uint16_t>(name.size())), name,
                       le16_bytes(static_cast<uint16_t>(digest.size())), digest,
                       le16_bytes(static_cast<uint16_t>(attestation.size())), attestation,
                       le16_bytes(static_cast<uint16_t>(signature.size())), signature});
  return concat({le32_bytes(static_cast<uint32_t>(body.size())), body});
}

Bytes ak2t_package(const std::vector<Bytes>& entries) {
  Bytes out = le32_bytes(0x414B3254);
  for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

}  // namespace korvelin::testing
