#include "sim/tpm_test_ca.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "api/identity/tpm_structures.h"
#include "core/sha256.h"
#include "platform/key_blobs.h"
#include "platform/key_storage.h"
#include "sim/fake_key_store.h"
#include "sim/tpm_test_blobs.h"

namespace korvelin::testing {

struct TpmTestCa::State {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  ~State() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

namespace {

uint32_t le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

EVP_PKEY* rsa_key_from_blob(std::span<const uint8_t> blob) {
  if (blob.size() < 24) return nullptr;
  const size_t exponent_size = le32(blob, 8);
  const size_t modulus_size = le32(blob, 12);
  if (blob.size() != 24 + exponent_size + modulus_size) return nullptr;
  BIGNUM* e = BN_bin2bn(blob.data() + 24, static_cast<int>(exponent_size), nullptr);
  BIGNUM* n = BN_bin2bn(blob.data() + 24 + exponent_size, static_cast<int>(modulus_size), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  EVP_PKEY* key = nullptr;
  if (e && n && build && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(build);
  BN_free(e);
  BN_free(n);
  return key;
}

X509* make_certificate(EVP_PKEY* subject_key, const char* subject, EVP_PKEY* issuer_key, X509* issuer, long serial) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, subject_key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(subject), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  if (X509_sign(cert, issuer_key, EVP_sha256()) <= 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::vector<uint8_t> der_of(X509* cert) {
  unsigned char* out = nullptr;
  int length = i2d_X509(cert, &out);
  if (length <= 0) return {};
  std::vector<uint8_t> der(out, out + length);
  OPENSSL_free(out);
  return der;
}

X509* parse_der(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (cert && cursor != der.data() + der.size()) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string check_with_certificates(X509* ca, X509* aik, std::span<const uint8_t> key_attestation,
                                    std::span<const uint8_t> tpm_public, std::span<const uint8_t> platform_point) {
  EVP_PKEY* ca_key = X509_get0_pubkey(ca);
  if (!ca_key || X509_verify(aik, ca_key) != 1) return "AIK certificate not issued by the trusted CA";
  if (X509_check_issued(ca, aik) != X509_V_OK) return "AIK certificate issuer does not match";
  EVP_PKEY* aik_key = X509_get0_pubkey(aik);
  BIGNUM* n = nullptr;
  if (!aik_key || !EVP_PKEY_is_a(aik_key, "RSA") || EVP_PKEY_get_bn_param(aik_key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
    return "AIK certificate does not hold an RSA key";
  }
  std::vector<uint8_t> modulus(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);
  const Sha256Digest aik_digest = sha256(modulus);
  auto attestation = parse_key_attestation_package(key_attestation, aik_digest);
  if (!attestation) return "key attestation: " + attestation.error().operation;

  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool signed_ok = md && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, aik_key) == 1 &&
                   EVP_DigestVerify(md, attestation->signature.data(), attestation->signature.size(),
                                    attestation->attestation.data(), attestation->attestation.size()) == 1;
  EVP_MD_CTX_free(md);
  if (!signed_ok) return "certification signature does not verify";

  auto name = tpm_object_name(tpm_public);
  if (!name || *name != attestation->certified_name) return "certified Name is not the Name of tpmPublic";
  auto point = parse_tpmt_public(tpm_public);
  if (!point || !std::equal(point->begin(), point->end(), platform_point.begin(), platform_point.end())) {
    return "tpmPublic is not the platform key";
  }
  return "";
}

// One software AIK per test process: RSA key generation is slow.
EVP_PKEY* fake_aik_key() {
  static EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  return key;
}

std::vector<uint8_t> fake_aik_rsa_public_blob() {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(fake_aik_key(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(fake_aik_key(), OSSL_PKEY_PARAM_RSA_E, &e);
  std::vector<uint8_t> modulus(static_cast<size_t>(BN_num_bytes(n)));
  std::vector<uint8_t> exponent(static_cast<size_t>(BN_num_bytes(e)));
  BN_bn2bin(n, modulus.data());
  BN_bn2bin(e, exponent.data());
  BN_free(n);
  BN_free(e);
  return platform::rsa_public_blob(exponent, modulus);
}

std::vector<uint8_t> rsa_sign_sha256(std::span<const uint8_t> data) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::vector<uint8_t> signature(512);
  size_t length = signature.size();
  if (!md || EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, fake_aik_key()) != 1 ||
      EVP_DigestSign(md, signature.data(), &length, data.data(), data.size()) != 1) {
    length = 0;
  }
  EVP_MD_CTX_free(md);
  signature.resize(length);
  return signature;
}

}  // namespace

void certify_fake_key(FakeKeyStorage& storage, const std::string& name) {
  FakeKeyStorage::Key* key = storage.find_key(name);
  if (!key) return;
  std::vector<uint8_t> opaque;
  key->export_blob(platform::kBlobOpaqueKey, opaque);
  auto blob = parse_pcp_key_blob_bytes(opaque);
  if (!blob) return;
  TpmsAttestParts attest;
  attest.certified_name = blob->name;
  attest.qualified_name = blob->name;
  const std::vector<uint8_t> attestation = attest.build();
  const std::vector<uint8_t> signature = rsa_sign_sha256(attestation);
  const auto rsa_blob = fake_aik_rsa_public_blob();
  const auto digest = *aik_digest_from_rsa_public_blob(rsa_blob);
  const platform::KeyAttestationEntry entry{"Korvelin.AttestationIdentity.v1", digest, attestation, signature};
  key->properties[std::string(platform::kPropertyKeyAttestation)] = platform::key_attestation_package(std::span(&entry, 1));
}

void install_fake_attestation_identity(FakeKeyStorage& storage, const TpmTestCa& ca) {
  FakeKeyStorage::Key& aik = storage.add_key("Korvelin.AttestationIdentity.v1", true);
  aik.p256.reset();
  const auto rsa_blob = fake_aik_rsa_public_blob();
  aik.blobs[std::string(platform::kBlobRsaPublic)] = rsa_blob;
  aik.properties[std::string(platform::kPropertyCertificate)] = *ca.issue_aik_certificate(rsa_blob);
  storage.after_create = [&storage](const std::string& name, FakeKeyStorage::Key&) { certify_fake_key(storage, name); };
}

TpmTestCa::TpmTestCa(std::unique_ptr<State> state) : state_(std::move(state)) {}
TpmTestCa::~TpmTestCa() = default;

std::unique_ptr<TpmTestCa> TpmTestCa::create() {
  auto state = std::make_unique<State>();
  state->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!state->key) return nullptr;
  state->certificate = make_certificate(state->key, "Korvelin Test TPM CA", state->key, nullptr, 1);
  if (!state->certificate) return nullptr;
  return std::unique_ptr<TpmTestCa>(new TpmTestCa(std::move(state)));
}

std::optional<std::vector<uint8_t>> TpmTestCa::issue_aik_certificate(std::span<const uint8_t> rsa_public_blob) const {
  EVP_PKEY* aik = rsa_key_from_blob(rsa_public_blob);
  if (!aik) return std::nullopt;
  X509* cert = make_certificate(aik, "Korvelin Test AIK", state_->key, state_->certificate, 2);
  EVP_PKEY_free(aik);
  if (!cert) return std::nullopt;
  auto der = der_of(cert);
  X509_free(cert);
  return der;
}

std::vector<uint8_t> TpmTestCa::certificate_der() const { return der_of(state_->certificate); }

std::string check_tpm_evidence(std::span<const uint8_t> trusted_ca_der, std::span<const uint8_t> aik_certificate,
                               std::span<const uint8_t> key_attestation, std::span<const uint8_t> tpm_public,
                               std::span<const uint8_t> platform_point) {
  X509* ca = parse_der(trusted_ca_der);
  X509* aik = parse_der(aik_certificate);
  std::string verdict = ca && aik ? check_with_certificates(ca, aik, key_attestation, tpm_public, platform_point)
                                  : "certificate not readable";
  X509_free(ca);
  X509_free(aik);
  return verdict;
}

}  // namespace korvelin::testing
