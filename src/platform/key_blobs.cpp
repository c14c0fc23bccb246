#include "platform/key_blobs.h"

#include "platform/key_storage.h"

namespace korvelin::platform {

namespace {

using Bytes = std::vector<uint8_t>;

void put_le32(Bytes& out, size_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_le16(Bytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void append(Bytes& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes ecc_blob(uint32_t magic, std::span<const uint8_t> point) {
  Bytes out;
  put_le32(out, magic);
  put_le32(out, 32);
  append(out, point.subspan(1));
  return out;
}

}  // namespace

Bytes ecc_public_blob(std::span<const uint8_t> point) { return ecc_blob(kEccPublicP256Magic, point); }

Bytes ecc_private_blob(std::span<const uint8_t> point, std::span<const uint8_t> scalar) {
  Bytes out = ecc_blob(kEccPrivateP256Magic, point);
  append(out, scalar);
  return out;
}

Bytes rsa_public_blob(std::span<const uint8_t> exponent, std::span<const uint8_t> modulus) {
  Bytes out;
  put_le32(out, kRsaPublicMagic);
  put_le32(out, modulus.size() * 8);
  put_le32(out, exponent.size());
  put_le32(out, modulus.size());
  put_le32(out, 0);
  put_le32(out, 0);
  append(out, exponent);
  append(out, modulus);
  return out;
}

Bytes pcp_key_blob(std::span<const uint8_t> tpm2b_public, std::span<const uint8_t> tpm2b_private) {
  Bytes out;
  put_le32(out, kPcpKeyBlobMagic);
  put_le32(out, kPcpKeyBlobHeaderSize);
  put_le32(out, kPcpKeyBlobTpm20);
  put_le32(out, 0);  // flags
  put_le32(out, tpm2b_public.size());
  put_le32(out, tpm2b_private.size());
  for (int i = 0; i < 7; ++i) put_le32(out, 0);  // migration, policy, PCR and hostage parts: none
  append(out, tpm2b_public);
  append(out, tpm2b_private);
  return out;
}

Bytes key_attestation_package(std::span<const KeyAttestationEntry> entries) {
  Bytes out;
  put_le32(out, kKeyAttestationTag);
  for (const auto& entry : entries) {
    Bytes body;
    put_le16(body, (entry.aik_name.size() + 1) * 2);
    for (char c : entry.aik_name) put_le16(body, static_cast<uint8_t>(c));
    put_le16(body, 0);
    put_le16(body, entry.aik_digest.size());
    append(body, entry.aik_digest);
    put_le16(body, entry.attestation.size());
    append(body, entry.attestation);
    put_le16(body, entry.signature.size());
    append(body, entry.signature);
    put_le32(out, body.size());
    append(out, body);
  }
  return out;
}

}  // namespace korvelin::platform
