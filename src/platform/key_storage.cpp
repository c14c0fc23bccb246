#include "platform/key_storage.h"

#include <string>

#include "platform/app_data.h"
#include "platform/software_key_store.h"
#include "platform/tpm_key_store.h"

namespace korvelin::platform {

namespace {

constexpr std::string_view kMachineKeyRoot = "/var/lib/korvelin-launcher/platform-keys";
constexpr std::string_view kUserKeyFolder = "/KorvelinLauncher/platform-keys";

class UnavailableKeyStorage final : public KeyStorage {
 public:
  KeyStatus open_storage_provider(std::string_view, std::unique_ptr<KeyStorageProvider>&) override {
    return key_status::device_not_ready;
  }
};

}  // namespace

std::unique_ptr<KeyStorage> open_system_key_storage(std::string_view attestation_key_name) {
  auto data = local_app_data_folder();
  if (!data) return std::make_unique<UnavailableKeyStorage>();
  const std::string user = *data + std::string(kUserKeyFolder);
  const std::string machine(kMachineKeyRoot);
  auto tpm = std::make_unique<TpmKeyStore>(
      TpmKeyStoreConfig{std::string(kDefaultTpmTcti), user + "/tpm", machine + "/tpm", std::string(attestation_key_name)});
  if (tpm->available()) return tpm;
  return std::make_unique<SoftwareKeyStore>(
      SoftwareKeyStoreConfig{user + "/software", machine + "/software", user_data_protection_sealing()});
}

}  // namespace korvelin::platform
