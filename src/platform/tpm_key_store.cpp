#include "platform/tpm_key_store.h"

#include <cstring>
#include <mutex>

#include <unistd.h>

#include "core/sha256.h"
#include "platform/key_blobs.h"
#include "platform/key_files.h"
#include "platform/tss2_library.h"

namespace korvelin::platform {

namespace {

namespace ks = key_status;
using Bytes = std::vector<uint8_t>;

constexpr std::string_view kRecordAlgorithm = "algorithm";
constexpr std::string_view kRecordPublic = "tpm2b-public";
constexpr std::string_view kRecordPrivate = "tpm2b-private";
constexpr std::string_view kPropertyPrefix = "property:";
constexpr std::string_view kAlgorithmRsaAik = "RSA2048_AIK";

constexpr TPMA_OBJECT kDeviceKeyAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                                             TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                                             TPMA_OBJECT_SIGN_ENCRYPT;
constexpr TPMA_OBJECT kAikAttributes = kDeviceKeyAttributes | TPMA_OBJECT_RESTRICTED;
constexpr TPMA_OBJECT kStorageKeyAttributes = TPMA_OBJECT_FIXEDTPM | TPMA_OBJECT_FIXEDPARENT |
                                              TPMA_OBJECT_SENSITIVEDATAORIGIN | TPMA_OBJECT_USERWITHAUTH |
                                              TPMA_OBJECT_NODA | TPMA_OBJECT_RESTRICTED | TPMA_OBJECT_DECRYPT;

KeyStatus tpm_status(TSS2_RC rc) {
  if (rc == TSS2_RC_SUCCESS) return ks::ok;
  const TSS2_RC layer = rc & TSS2_RC_LAYER_MASK;
  if (layer == TSS2_TPM_RC_LAYER) return ks::tpm_base | static_cast<KeyStatus>(rc & 0xFFF);
  if (layer == TSS2_TCTI_RC_LAYER) return ks::device_not_ready;
  return ks::internal_error;
}

std::string_view as_text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes as_record(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string property_record(std::string_view property) { return std::string(kPropertyPrefix) + std::string(property); }

template <typename T>
struct EsysPtr {
  T* value = nullptr;
  ~EsysPtr() {
    if (value != nullptr) tss2_functions()->free(value);  // filled only by a loaded library
  }
  T** out() { return &value; }
  T* operator->() const { return value; }
};

TPM2B_PUBLIC storage_key_template() {
  TPM2B_PUBLIC in{};
  in.publicArea.type = TPM2_ALG_ECC;
  in.publicArea.nameAlg = TPM2_ALG_SHA256;
  in.publicArea.objectAttributes = kStorageKeyAttributes;
  auto& ecc = in.publicArea.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_AES;
  ecc.symmetric.keyBits.aes = 128;
  ecc.symmetric.mode.aes = TPM2_ALG_CFB;
  ecc.scheme.scheme = TPM2_ALG_NULL;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  in.publicArea.unique.ecc.x.size = 32;
  in.publicArea.unique.ecc.y.size = 32;
  return in;
}

TPM2B_PUBLIC device_key_template() {
  TPM2B_PUBLIC in{};
  in.publicArea.type = TPM2_ALG_ECC;
  in.publicArea.nameAlg = TPM2_ALG_SHA256;
  in.publicArea.objectAttributes = kDeviceKeyAttributes;
  auto& ecc = in.publicArea.parameters.eccDetail;
  ecc.symmetric.algorithm = TPM2_ALG_NULL;
  ecc.scheme.scheme = TPM2_ALG_ECDSA;
  ecc.scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
  ecc.curveID = TPM2_ECC_NIST_P256;
  ecc.kdf.scheme = TPM2_ALG_NULL;
  return in;
}

TPM2B_PUBLIC aik_template() {
  TPM2B_PUBLIC in{};
  in.publicArea.type = TPM2_ALG_RSA;
  in.publicArea.nameAlg = TPM2_ALG_SHA256;
  in.publicArea.objectAttributes = kAikAttributes;
  auto& rsa = in.publicArea.parameters.rsaDetail;
  rsa.symmetric.algorithm = TPM2_ALG_NULL;
  rsa.scheme.scheme = TPM2_ALG_RSASSA;
  rsa.scheme.details.rsassa.hashAlg = TPM2_ALG_SHA256;
  rsa.keyBits = 2048;
  rsa.exponent = 0;
  return in;
}

std::optional<Bytes> marshal_public(const TPM2B_PUBLIC& value) {
  Bytes out(sizeof(TPM2B_PUBLIC));
  size_t offset = 0;
  const Tss2Functions* tss = tss2_functions();
  if (tss == nullptr || tss->marshal_public(&value, out.data(), out.size(), &offset) != TSS2_RC_SUCCESS) {
    return std::nullopt;
  }
  out.resize(offset);
  return out;
}

std::optional<Bytes> marshal_private(const TPM2B_PRIVATE& value) {
  Bytes out(sizeof(TPM2B_PRIVATE));
  size_t offset = 0;
  const Tss2Functions* tss = tss2_functions();
  if (tss == nullptr || tss->marshal_private(&value, out.data(), out.size(), &offset) != TSS2_RC_SUCCESS) {
    return std::nullopt;
  }
  out.resize(offset);
  return out;
}

bool unmarshal_public(const Bytes& bytes, TPM2B_PUBLIC& out) {
  size_t offset = 0;
  const Tss2Functions* tss = tss2_functions();
  return tss != nullptr && tss->unmarshal_public(bytes.data(), bytes.size(), &offset, &out) == TSS2_RC_SUCCESS &&
         offset == bytes.size();
}

bool unmarshal_private(const Bytes& bytes, TPM2B_PRIVATE& out) {
  size_t offset = 0;
  const Tss2Functions* tss = tss2_functions();
  return tss != nullptr && tss->unmarshal_private(bytes.data(), bytes.size(), &offset, &out) == TSS2_RC_SUCCESS &&
         offset == bytes.size();
}

void append_padded(Bytes& out, const uint8_t* data, size_t size, size_t width) {
  if (size > width) {
    data += size - width;
    size = width;
  }
  out.insert(out.end(), width - size, 0);
  out.insert(out.end(), data, data + size);
}

}  // namespace

// One open connection to the TPM with its storage primary key. A call that
// fails marks the connection as failed (and as lost when the failure was in
// the transport), so that it is not used again.
struct TpmKeyStore::Session {
  const Tss2Functions* tss = nullptr;  // set before the first TPM object exists
  TSS2_TCTI_CONTEXT* tcti = nullptr;
  ESYS_CONTEXT* esys = nullptr;
  ESYS_TR primary = ESYS_TR_NONE;
  bool failed = false;
  bool lost = false;

  ~Session() {
    if (primary != ESYS_TR_NONE && !lost) tss->flush_context(esys, primary);
    if (esys) tss->finalize(&esys);
    if (tcti) tss->tcti_finalize(&tcti);
  }

  // The status of a TPM call's answer, noting a failure.
  KeyStatus check(TSS2_RC rc) {
    if (rc != TSS2_RC_SUCCESS) {
      failed = true;
      if ((rc & TSS2_RC_LAYER_MASK) == TSS2_TCTI_RC_LAYER) lost = true;
    }
    return tpm_status(rc);
  }

  KeyStatus connect(const std::string& configuration) {
    // A machine without a TPM device is the common case: answer it without
    // letting the TSS libraries report a failed open.
    constexpr std::string_view kDevicePrefix = "device:";
    if (configuration.starts_with(kDevicePrefix) &&
        ::access(configuration.c_str() + kDevicePrefix.size(), R_OK | W_OK) != 0) {
      return ks::device_not_ready;
    }
    tss = tss2_functions();
    if (tss == nullptr) return ks::device_not_ready;
    TSS2_RC rc = tss->tcti_initialize(configuration.c_str(), &tcti);
    if (rc != TSS2_RC_SUCCESS) {
      tcti = nullptr;
      return ks::device_not_ready;
    }
    rc = tss->initialize(&esys, tcti, nullptr);
    if (rc != TSS2_RC_SUCCESS) {
      esys = nullptr;
      return ks::device_not_ready;
    }
    TPM2B_SENSITIVE_CREATE sensitive{};
    TPM2B_PUBLIC in = storage_key_template();
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    rc = tss->create_primary(esys, ESYS_TR_RH_OWNER, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in,
                             &outside, &pcrs, &primary, nullptr, nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS) primary = ESYS_TR_NONE;
    return check(rc);
  }

  // Loads a key under the primary; the handle is flushed by the guard.
  struct Loaded {
    Session& session;
    ESYS_TR handle = ESYS_TR_NONE;
    ~Loaded() {
      if (handle != ESYS_TR_NONE && !session.lost) session.tss->flush_context(session.esys, handle);
    }
  };

  KeyStatus load(const KeyRecords& records, Loaded& loaded) {
    auto pub = records.find(kRecordPublic);
    auto priv = records.find(kRecordPrivate);
    TPM2B_PUBLIC in_public{};
    TPM2B_PRIVATE in_private{};
    if (pub == records.end() || priv == records.end() || !unmarshal_public(pub->second, in_public) ||
        !unmarshal_private(priv->second, in_private)) {
      return ks::bad_data;
    }
    return check(tss->load(esys, primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &in_private, &in_public,
                           &loaded.handle));
  }

  // Creates a key from the template: its TPM2B_PUBLIC and TPM2B_PRIVATE.
  KeyStatus create(const TPM2B_PUBLIC& in, KeyRecords& records) {
    TPM2B_SENSITIVE_CREATE sensitive{};
    TPM2B_DATA outside{};
    TPML_PCR_SELECTION pcrs{};
    EsysPtr<TPM2B_PRIVATE> out_private;
    EsysPtr<TPM2B_PUBLIC> out_public;
    TSS2_RC rc = tss->create(esys, primary, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive, &in, &outside,
                             &pcrs, out_private.out(), out_public.out(), nullptr, nullptr, nullptr);
    if (rc != TSS2_RC_SUCCESS) return check(rc);
    auto pub = marshal_public(*out_public.value);
    auto priv = marshal_private(*out_private.value);
    if (!pub || !priv) return ks::internal_error;
    records[std::string(kRecordPublic)] = std::move(*pub);
    records[std::string(kRecordPrivate)] = std::move(*priv);
    return ks::ok;
  }
};

// The store's connection, made on first use and kept until the store goes
// or a call on it fails. Every TPM call of the store runs under the lock.
struct TpmSessionSlot {
  explicit TpmSessionSlot(std::string configuration) : tcti(std::move(configuration)) {}

  std::mutex mutex;
  const std::string tcti;
  std::unique_ptr<TpmKeyStore::Session> session;
};

namespace {

using Session = TpmKeyStore::Session;

// Runs `work` on the store's connection, making one first when there is
// none. A connection on which a call failed is dropped. When that connection
// was kept from earlier calls, `work` runs once more on a new one: the TPM
// may have been reset or the transport broken since, and the answer is then
// the one a connection made for this call gives. `work` must bear being run
// again.
template <typename Work>
KeyStatus with_session(TpmSessionSlot& slot, Work&& work) {
  std::lock_guard lock(slot.mutex);
  for (bool first = true;; first = false) {
    const bool kept = slot.session != nullptr;
    if (!kept) {
      auto session = std::make_unique<Session>();
      if (KeyStatus status = session->connect(slot.tcti); status != ks::ok) return status;
      slot.session = std::move(session);
    }
    KeyStatus status = work(*slot.session);
    if (!slot.session->failed) return status;
    slot.session.reset();
    if (!(first && kept)) return status;
  }
}

// The public parts of a key file's TPM2B_PUBLIC.
struct PublicArea {
  TPM2B_PUBLIC value{};
  bool ok = false;
};

PublicArea public_area(const KeyRecords& records) {
  PublicArea area;
  if (auto it = records.find(kRecordPublic); it != records.end()) area.ok = unmarshal_public(it->second, area.value);
  return area;
}

Bytes rsa_exponent_bytes(uint32_t exponent) {
  if (exponent == 0) exponent = 65537;
  Bytes out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty() || (exponent >> shift & 0xFF) != 0) out.push_back(static_cast<uint8_t>(exponent >> shift));
  }
  return out;
}

std::optional<Bytes> rsa_public_of(const KeyRecords& records) {
  PublicArea area = public_area(records);
  if (!area.ok || area.value.publicArea.type != TPM2_ALG_RSA) return std::nullopt;
  const auto& modulus = area.value.publicArea.unique.rsa;
  return rsa_public_blob(rsa_exponent_bytes(area.value.publicArea.parameters.rsaDetail.exponent),
                         std::span(modulus.buffer, modulus.size));
}

class TpmKey final : public KeyHandle {
 public:
  TpmKey(std::shared_ptr<TpmSessionSlot> slot, const TpmKeyStoreConfig& config, uint32_t flags, std::string name,
         std::optional<KeyRecords> records)
      : slot_(std::move(slot)), config_(config), flags_(flags), name_(std::move(name)),
        records_(std::move(records)) {}

  KeyStatus set_property(std::string_view property, std::span<const uint8_t> value) override {
    return new_key_property_status(records_.has_value(), property, value);
  }

  KeyStatus finalize() override {
    if (records_) return ks::not_permitted;
    KeyRecords records;
    records[std::string(kRecordAlgorithm)] = as_record(kAlgorithmEcdsaP256);
    KeyStatus made = with_session(*slot_, [&](Session& session) {
      KeyStatus status = session.create(device_key_template(), records);
      if (status == ks::ok) certify(session, records);
      return status;
    });
    if (made != ks::ok) return made;
    KeyStatus status = folder().create(name_, records);
    if (status == ks::ok) records_ = std::move(records);
    return status;
  }

  KeyStatus sign_hash(std::span<const uint8_t> digest, std::span<uint8_t> output, uint32_t& result) override {
    if (!records_ || !is_ecc()) return ks::invalid_handle;
    if (digest.size() != 32) return ks::invalid_parameter;
    if (output.empty()) {
      result = 64;
      return ks::ok;
    }
    TPM2B_DIGEST in{};
    in.size = 32;
    std::memcpy(in.buffer, digest.data(), 32);
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_ECDSA;
    scheme.details.ecdsa.hashAlg = TPM2_ALG_SHA256;
    TPMT_TK_HASHCHECK validation{};
    validation.tag = TPM2_ST_HASHCHECK;
    validation.hierarchy = TPM2_RH_NULL;
    EsysPtr<TPMT_SIGNATURE> signature;
    KeyStatus signed_status = with_session(*slot_, [&](Session& session) {
      Session::Loaded key{session};
      KeyStatus status = session.load(*records_, key);
      if (status != ks::ok) return status;
      return session.check(session.tss->sign(session.esys, key.handle, ESYS_TR_PASSWORD, ESYS_TR_NONE, ESYS_TR_NONE,
                                             &in, &scheme, &validation, signature.out()));
    });
    if (signed_status != ks::ok) return signed_status;
    const auto& ecdsa = signature->signature.ecdsa;
    Bytes raw;
    append_padded(raw, ecdsa.signatureR.buffer, ecdsa.signatureR.size, 32);
    append_padded(raw, ecdsa.signatureS.buffer, ecdsa.signatureS.size, 32);
    return answer_bytes(raw, output, result);
  }

  KeyStatus export_key(std::string_view blob_type, std::span<uint8_t> output, uint32_t& result) override {
    if (!records_) return ks::invalid_handle;
    if (blob_type == kBlobEccPublic && is_ecc()) {
      PublicArea area = public_area(*records_);
      if (!area.ok) return ks::bad_data;
      const auto& point = area.value.publicArea.unique.ecc;
      Bytes uncompressed{0x04};
      append_padded(uncompressed, point.x.buffer, point.x.size, 32);
      append_padded(uncompressed, point.y.buffer, point.y.size, 32);
      return answer_bytes(ecc_public_blob(uncompressed), output, result);
    }
    if (blob_type == kBlobOpaqueKey) {
      return answer_bytes(pcp_key_blob(records_->at(std::string(kRecordPublic)),
                                       records_->at(std::string(kRecordPrivate))),
                          output, result);
    }
    if (blob_type == kBlobRsaPublic) {
      auto blob = rsa_public_of(*records_);
      if (!blob) return ks::not_supported;
      return answer_bytes(*blob, output, result);
    }
    // ECCPRIVATEBLOB among others: the private key stays in the TPM.
    return ks::not_supported;
  }

  KeyStatus get_property(std::string_view property, std::span<uint8_t> output, uint32_t& result) override {
    if (!records_) return ks::invalid_handle;
    auto it = records_->find(property_record(property));
    if (it == records_->end()) {
      result = 0;
      return ks::not_found;
    }
    return answer_bytes(it->second, output, result);
  }

  KeyStatus delete_key() override {
    if (!records_) return ks::ok;
    records_.reset();
    return folder().remove(name_);
  }

 private:
  KeyFolder folder() const {
    return KeyFolder((flags_ & kMachineKeyFlag) ? config_.machine_folder : config_.user_folder);
  }

  bool is_ecc() const {
    auto it = records_->find(kRecordAlgorithm);
    return it != records_->end() && as_text(it->second) == kAlgorithmEcdsaP256;
  }

  // Certifies a new key with the machine's attestation identity key when
  // there is one. A key that cannot be certified is still a key; it only
  // lacks the attestation property.
  void certify(Session& session, KeyRecords& records) {
    if (config_.attestation_key_name.empty()) return;
    KeyRecords aik;
    if (KeyFolder(config_.machine_folder).read(config_.attestation_key_name, aik) != ks::ok) return;
    auto aik_public = rsa_public_of(aik);
    if (!aik_public) return;
    Session::Loaded key{session};
    Session::Loaded signer{session};
    if (session.load(records, key) != ks::ok || session.load(aik, signer) != ks::ok) return;
    TPM2B_DATA qualifying{};
    TPMT_SIG_SCHEME scheme{};
    scheme.scheme = TPM2_ALG_RSASSA;
    scheme.details.rsassa.hashAlg = TPM2_ALG_SHA256;
    EsysPtr<TPM2B_ATTEST> attest;
    EsysPtr<TPMT_SIGNATURE> signature;
    KeyStatus status =
        session.check(session.tss->certify(session.esys, key.handle, signer.handle, ESYS_TR_PASSWORD, ESYS_TR_PASSWORD,
                                           ESYS_TR_NONE, &qualifying, &scheme, attest.out(), signature.out()));
    if (status != ks::ok || signature->sigAlg != TPM2_ALG_RSASSA) return;
    PublicArea area = public_area(aik);
    const auto& modulus = area.value.publicArea.unique.rsa;
    const Sha256Digest digest = sha256(std::span<const uint8_t>(modulus.buffer, modulus.size));
    const auto& sig = signature->signature.rsassa.sig;
    const KeyAttestationEntry entry{config_.attestation_key_name, digest,
                                    std::span<const uint8_t>(attest->attestationData, attest->size),
                                    std::span<const uint8_t>(sig.buffer, sig.size)};
    records[property_record(kPropertyKeyAttestation)] = key_attestation_package(std::span(&entry, 1));
  }

  std::shared_ptr<TpmSessionSlot> slot_;
  const TpmKeyStoreConfig& config_;
  uint32_t flags_;
  std::string name_;
  std::optional<KeyRecords> records_;  // empty until a created key is finalized
};

class TpmProvider final : public KeyStorageProvider {
 public:
  TpmProvider(std::shared_ptr<TpmSessionSlot> slot, const TpmKeyStoreConfig& config)
      : slot_(std::move(slot)), config_(config) {}

  KeyStatus open_key(std::string_view name, uint32_t flags, std::unique_ptr<KeyHandle>& key) override {
    if (KeyStatus status = open_flags_status(flags); status != ks::ok) return status;
    KeyRecords records;
    KeyStatus status = KeyFolder((flags & kMachineKeyFlag) ? config_.machine_folder : config_.user_folder)
                           .read(name, records);
    if (status != ks::ok) return status;
    if (!records.contains(kRecordPublic) || !records.contains(kRecordPrivate) || !public_area(records).ok) {
      return ks::bad_data;
    }
    key = std::make_unique<TpmKey>(slot_, config_, flags, std::string(name), std::move(records));
    return ks::ok;
  }

  KeyStatus create_persisted_key(std::string_view algorithm, std::string_view name, uint32_t flags,
                                 std::unique_ptr<KeyHandle>& key) override {
    if (KeyStatus status = new_key_status(algorithm, name, flags); status != ks::ok) return status;
    key = std::make_unique<TpmKey>(slot_, config_, flags, std::string(name), std::nullopt);
    return ks::ok;
  }

 private:
  std::shared_ptr<TpmSessionSlot> slot_;
  const TpmKeyStoreConfig& config_;
};

}  // namespace

TpmKeyStore::TpmKeyStore(TpmKeyStoreConfig config)
    : config_(std::move(config)), slot_(std::make_shared<TpmSessionSlot>(config_.tcti)) {}

TpmKeyStore::~TpmKeyStore() {
  std::lock_guard lock(slot_->mutex);
  slot_->session.reset();
}

bool TpmKeyStore::available() {
  return with_session(*slot_, [](Session&) { return ks::ok; }) == ks::ok;
}

KeyStatus TpmKeyStore::open_storage_provider(std::string_view name, std::unique_ptr<KeyStorageProvider>& provider) {
  if (name != kPlatformProviderName) return ks::not_supported;
  KeyStatus status = with_session(*slot_, [](Session&) { return ks::ok; });
  if (status != ks::ok) return status;
  provider = std::make_unique<TpmProvider>(slot_, config_);
  return ks::ok;
}

KeyStatus TpmKeyStore::provision_attestation_identity(
    const std::function<std::optional<std::vector<uint8_t>>(std::span<const uint8_t>)>& certify) {
  if (!is_valid_key_name(config_.attestation_key_name)) return ks::invalid_parameter;
  KeyFolder folder(config_.machine_folder);
  KeyRecords existing;
  if (folder.read(config_.attestation_key_name, existing) == ks::ok) return ks::exists;
  KeyRecords records;
  records[std::string(kRecordAlgorithm)] = as_record(kAlgorithmRsaAik);
  KeyStatus status = with_session(*slot_, [&](Session& session) { return session.create(aik_template(), records); });
  if (status != ks::ok) return status;
  auto blob = rsa_public_of(records);
  if (!blob) return ks::internal_error;
  auto certificate = certify(*blob);
  if (!certificate) return ks::not_permitted;
  records[property_record(kPropertyCertificate)] = std::move(*certificate);
  return folder.create(config_.attestation_key_name, records);
}

}  // namespace korvelin::platform
