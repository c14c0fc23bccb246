#pragma once

// The key storage backed by a TPM 2.0, reached through the TSS ESAPI. Keys
// are TPM objects under a storage primary key that is derived afresh in the
// owner hierarchy; a key file per name keeps the object's public area and
// its private part as the TPM wrapped it, so a key file is useless without
// this TPM. Private keys never leave the TPM (ECCPRIVATEBLOB is refused).
//
// When the machine holds an attestation identity key (a restricted RSA-2048
// signing key with its certificate, placed there by provisioning), every key
// created here is certified by it at once, and the certification is kept as
// the key's attestation property in the provider's package layout.
//
// A store keeps one connection to the TPM, with its storage primary key,
// for all its providers and keys: made on first use, closed with the store,
// and made anew after a call on it failed. TPM calls of one store run one at
// a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/key_storage.h"

namespace korvelin::platform {

inline constexpr std::string_view kDefaultTpmTcti = "device:/dev/tpmrm0";

struct TpmKeyStoreConfig {
  std::string tcti = std::string(kDefaultTpmTcti);  // a TCTI loader configuration, e.g. "swtpm:path=/run/swtpm.sock"
  std::string user_folder;                          // keys of the current user
  std::string machine_folder;                       // keys opened with kMachineKeyFlag
  std::string attestation_key_name;                 // the machine key that certifies new keys
};

struct TpmSessionSlot;

// Handles refer to the store: it must outlive them.
class TpmKeyStore final : public KeyStorage {
 public:
  explicit TpmKeyStore(TpmKeyStoreConfig config);
  ~TpmKeyStore() override;

  // True when the TPM answers (a connection opens and a storage key can be made).
  bool available();

  KeyStatus open_storage_provider(std::string_view name, std::unique_ptr<KeyStorageProvider>& provider) override;

  // Provisioning: creates the attestation identity key in the machine folder
  // under config.attestation_key_name. `certify` receives the key's
  // RSAPUBLICBLOB and answers its DER certificate (nullopt refuses; nothing
  // is then stored). exists when the key is already there.
  KeyStatus provision_attestation_identity(
      const std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)>& certify);

  struct Session;

 private:
  TpmKeyStoreConfig config_;
  std::shared_ptr<TpmSessionSlot> slot_;
};

}  // namespace korvelin::platform
