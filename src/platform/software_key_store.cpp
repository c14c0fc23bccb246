#include "platform/software_key_store.h"

#include "core/p256.h"
#include "core/secret_buffer.h"
#include "platform/data_protection.h"
#include "platform/key_blobs.h"
#include "platform/key_files.h"

namespace korvelin::platform {

namespace {

namespace ks = key_status;

constexpr std::string_view kRecordAlgorithm = "algorithm";
constexpr std::string_view kRecordPrivate = "sealed-private-key";

class SoftwareKey final : public KeyHandle {
 public:
  // A key being created.
  SoftwareKey(KeyFolder folder, std::string name, const KeySealing& sealing)
      : folder_(std::move(folder)), name_(std::move(name)), sealing_(sealing) {}
  // A persisted key.
  SoftwareKey(KeyFolder folder, std::string name, const KeySealing& sealing, P256Key key)
      : folder_(std::move(folder)), name_(std::move(name)), sealing_(sealing), key_(std::move(key)) {}

  KeyStatus set_property(std::string_view property, std::span<const uint8_t> value) override {
    return new_key_property_status(key_.has_value(), property, value);
  }

  KeyStatus finalize() override {
    if (key_) return ks::not_permitted;
    auto key = P256Key::generate();
    if (!key) return ks::internal_error;
    std::vector<uint8_t> der = key->to_der();
    auto sealed = der.empty() ? std::nullopt : sealing_.seal(der);
    wipe(der);
    if (!sealed) return ks::internal_error;
    KeyRecords records;
    records.emplace(kRecordAlgorithm, std::vector<uint8_t>(kAlgorithmEcdsaP256.begin(), kAlgorithmEcdsaP256.end()));
    records.emplace(kRecordPrivate, std::move(*sealed));
    KeyStatus status = folder_.create(name_, records);
    if (status == ks::ok) key_ = std::move(key);
    return status;
  }

  KeyStatus sign_hash(std::span<const uint8_t> digest, std::span<uint8_t> output, uint32_t& result) override {
    if (!key_) return ks::invalid_handle;
    if (digest.size() != 32) return ks::invalid_parameter;
    if (output.empty()) {
      result = static_cast<uint32_t>(sizeof(P256Signature));
      return ks::ok;
    }
    auto signature = key_->sign_digest(digest);
    if (!signature) return ks::internal_error;
    return answer_bytes(*signature, output, result);
  }

  KeyStatus export_key(std::string_view blob_type, std::span<uint8_t> output, uint32_t& result) override {
    if (!key_) return ks::invalid_handle;
    const P256Point point = key_->public_point();
    if (blob_type == kBlobEccPublic) return answer_bytes(ecc_public_blob(point), output, result);
    if (blob_type == kBlobEccPrivate) {
      // Software keys are exportable, and say so.
      auto scalar = key_->private_scalar();
      auto blob = ecc_private_blob(point, scalar);
      wipe(scalar);
      KeyStatus status = answer_bytes(blob, output, result);
      wipe(blob);
      return status;
    }
    return ks::not_supported;
  }

  KeyStatus get_property(std::string_view, std::span<uint8_t>, uint32_t& result) override {
    result = 0;
    return key_ ? ks::not_found : ks::invalid_handle;
  }

  KeyStatus delete_key() override {
    if (!key_) return ks::ok;
    KeyStatus status = folder_.remove(name_);
    key_.reset();
    return status;
  }

 private:
  KeyFolder folder_;
  std::string name_;
  const KeySealing& sealing_;
  std::optional<P256Key> key_;
};

class SoftwareProvider final : public KeyStorageProvider {
 public:
  explicit SoftwareProvider(const SoftwareKeyStoreConfig& config) : config_(config) {}

  KeyStatus open_key(std::string_view name, uint32_t flags, std::unique_ptr<KeyHandle>& key) override {
    if (KeyStatus status = open_flags_status(flags); status != ks::ok) return status;
    KeyFolder folder = folder_for(flags);
    KeyRecords records;
    KeyStatus status = folder.read(name, records);
    if (status != ks::ok) return status;
    auto algorithm = records.find(kRecordAlgorithm);
    auto sealed = records.find(kRecordPrivate);
    if (algorithm == records.end() || sealed == records.end() ||
        std::string_view(reinterpret_cast<const char*>(algorithm->second.data()), algorithm->second.size()) !=
            kAlgorithmEcdsaP256) {
      return ks::bad_data;
    }
    auto der = config_.sealing.unseal(sealed->second);
    if (!der) return ks::bad_data;
    auto loaded = P256Key::from_der(*der);
    wipe(*der);
    if (!loaded) return ks::bad_data;
    key = std::make_unique<SoftwareKey>(std::move(folder), std::string(name), config_.sealing, std::move(*loaded));
    return ks::ok;
  }

  KeyStatus create_persisted_key(std::string_view algorithm, std::string_view name, uint32_t flags,
                                 std::unique_ptr<KeyHandle>& key) override {
    if (KeyStatus status = new_key_status(algorithm, name, flags); status != ks::ok) return status;
    key = std::make_unique<SoftwareKey>(folder_for(flags), std::string(name), config_.sealing);
    return ks::ok;
  }

 private:
  KeyFolder folder_for(uint32_t flags) const {
    return KeyFolder((flags & kMachineKeyFlag) ? config_.machine_folder : config_.user_folder);
  }

  const SoftwareKeyStoreConfig& config_;
};

}  // namespace

KeySealing user_data_protection_sealing() {
  auto as_optional = [](DataProtectionResult result) -> std::optional<std::vector<uint8_t>> {
    if (!result) return std::nullopt;
    return std::move(*result);
  };
  return {
      [as_optional](std::span<const uint8_t> plain) { return as_optional(protect_for_current_user(plain)); },
      [as_optional](std::span<const uint8_t> sealed) { return as_optional(unprotect_for_current_user(sealed)); },
  };
}

SoftwareKeyStore::SoftwareKeyStore(SoftwareKeyStoreConfig config) : config_(std::move(config)) {}

KeyStatus SoftwareKeyStore::open_storage_provider(std::string_view name,
                                                  std::unique_ptr<KeyStorageProvider>& provider) {
  if (name != kPlatformProviderName) return ks::not_supported;
  provider = std::make_unique<SoftwareProvider>(config_);
  return ks::ok;
}

}  // namespace korvelin::platform
