#pragma once

// The key storage used when no TPM answers: P-256 keys made and used in
// software, their private halves kept protected in files of a key folder.
// It does not pretend to be hardware: a private key here can always be
// exported (the ECCPRIVATEBLOB size query succeeds), so nothing built on it
// is ever taken for a hardware-bound key. It has no opaque key blobs and no
// attestation properties.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/key_storage.h"

namespace korvelin::platform {

// How private halves are sealed at rest; either function answers nullopt on failure.
struct KeySealing {
  std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)> seal;
  std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)> unseal;
};

// Sealing with the current user's data protection.
KeySealing user_data_protection_sealing();

struct SoftwareKeyStoreConfig {
  std::string user_folder;     // keys of the current user
  std::string machine_folder;  // keys opened with kMachineKeyFlag
  KeySealing sealing;
};

// Handles refer to the store: it must outlive them.
class SoftwareKeyStore final : public KeyStorage {
 public:
  explicit SoftwareKeyStore(SoftwareKeyStoreConfig config);

  KeyStatus open_storage_provider(std::string_view name, std::unique_ptr<KeyStorageProvider>& provider) override;

 private:
  SoftwareKeyStoreConfig config_;
};

}  // namespace korvelin::platform
