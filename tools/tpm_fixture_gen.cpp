// Writes TPM evidence made on a software TPM: a test CA, an attestation
// identity key certified by it, and a device key created and certified in
// the TPM. Usage: korvelin-tpm-fixture-gen <output folder>
//
// Files: ca.cer and aik.cer (DER), aik.rsapublic (RSAPUBLICBLOB),
// device-key.eccpublic (ECCPUBLICBLOB), device-key.opaque (OpaqueKeyBlob),
// device-key.ak2t (the key's attestation package).

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "api/identity/platform_key.h"
#include "api/identity/tpm_structures.h"
#include "platform/tpm_key_store.h"
#include "support/software_tpm.h"
#include "support/temp_dir.h"
#include "sim/tpm_test_ca.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "tpm-fixture-gen: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvelin;
  if (argc != 2) return fail("usage: korvelin-tpm-fixture-gen <output folder>");
  const std::string out = argv[1];

  testing::SoftwareTpm tpm;
  if (!tpm.failure().empty()) return fail(tpm.failure());
  testing::TempDir keys;
  auto ca = testing::TpmTestCa::create();
  if (!ca) return fail("no test CA");
  platform::TpmKeyStore store(
      {tpm.tcti(), keys.join("user"), keys.join("machine"), std::string(kAttestationIdentityKey)});
  if (store.provision_attestation_identity([&](auto blob) { return ca->issue_aik_certificate(blob); }) !=
      platform::key_status::ok) {
    return fail("the attestation identity key could not be provisioned");
  }
  auto key = open_or_create_p256_key(store, kDeviceRootV2);
  if (!key) return fail(key.error().text());
  if (auto verdict = verify_tpm_key(store, *key->key); !verdict) return fail(verdict.error().text());
  auto aik = open_existing_key(store, kAttestationIdentityKey, platform::kMachineKeyFlag);
  if (!aik) return fail(aik.error().text());

  auto ecc_public = export_key_blob(*key->key, platform::kBlobEccPublic);
  auto opaque = export_key_blob(*key->key, platform::kBlobOpaqueKey);
  auto ak2t = read_ncrypt_property(*key->key, platform::kPropertyKeyAttestation);
  auto rsa_public = export_key_blob(*aik->key, platform::kBlobRsaPublic);
  auto certificate = read_ncrypt_property(*aik->key, platform::kPropertyCertificate);
  if (!ecc_public || !opaque || !ak2t || !rsa_public || !certificate) return fail("evidence could not be read");

  const std::pair<const char*, const std::vector<uint8_t>*> files[] = {
      {"ca.cer", nullptr},
      {"aik.cer", &*certificate},
      {"aik.rsapublic", &*rsa_public},
      {"device-key.eccpublic", &*ecc_public},
      {"device-key.opaque", &*opaque},
      {"device-key.ak2t", &*ak2t},
  };
  const std::vector<uint8_t> ca_der = ca->certificate_der();
  for (const auto& [name, bytes] : files) {
    if (!write_file(out + "/" + name, bytes ? *bytes : ca_der)) return fail(std::string("cannot write ") + name);
  }
  return 0;
}
