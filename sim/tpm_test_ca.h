#pragma once

// A certification authority for attestation identity keys in tests, and the
// server-side check of TPM evidence that the API double performs.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvelin::testing {

class FakeKeyStorage;

class TpmTestCa {
 public:
  // A fresh CA with a P-256 key; nullptr only when the crypto library fails.
  static std::unique_ptr<TpmTestCa> create();
  ~TpmTestCa();

  // The DER certificate of the RSA key given as an RSAPUBLICBLOB.
  std::optional<std::vector<uint8_t>> issue_aik_certificate(std::span<const uint8_t> rsa_public_blob) const;
  std::vector<uint8_t> certificate_der() const;

  struct State;

 private:
  explicit TpmTestCa(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Gives the fake store an attestation identity key (a software RSA-2048 key
// with a certificate from `ca`) that certifies every key created from then
// on, as the TPM store does; `certify_fake_key` certifies one existing key.
void install_fake_attestation_identity(FakeKeyStorage& storage, const TpmTestCa& ca);
void certify_fake_key(FakeKeyStorage& storage, const std::string& name);

// Checks evidence as the server does: the AIK certificate was issued by the
// trusted CA, the attestation package holds the AIK's entry, its signature
// over the certification verifies with the certificate's key, and the
// certified Name is the Name of the public area, whose point is the
// platform key. Answers an empty text when all holds, else what failed.
std::string check_tpm_evidence(std::span<const uint8_t> trusted_ca_der, std::span<const uint8_t> aik_certificate,
                               std::span<const uint8_t> key_attestation, std::span<const uint8_t> tpm_public,
                               std::span<const uint8_t> platform_point);

}  // namespace korvelin::testing
