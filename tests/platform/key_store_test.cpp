#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

#include "api/identity/platform_key.h"
#include "core/base64.h"
#include "core/p256.h"
#include "core/sha256.h"
#include "platform/key_blobs.h"
#include "platform/software_key_store.h"
#include "platform/tpm_key_store.h"
#include "platform/tss2_library.h"
#include "api/identity/tpm_structures.h"
#include "support/cng_print.h"
#include "sim/fake_key_store.h"
#include "support/scoped_env.h"
#include "support/software_tpm.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "sim/tpm_test_ca.h"

namespace korvelin {

namespace {

namespace ks = platform::key_status;
using testing::FakeKeyStorage;
using Script = FakeKeyStorage::Script;

constexpr int32_t kFailure = static_cast<int32_t>(0x80090030);

CngError cng(std::string_view operation, int32_t status = -1) { return CngError{std::string(operation), status}; }

bool verifies(const Bytes& point, std::string_view text, const std::string& signature_text) {
  auto signature = decode_base64url(signature_text);
  return signature && p256_verify_digest(point, sha256(as_bytes(text)), *signature);
}

Bytes point_of(FakeKeyStorage::Key& key) {
  auto point = key.p256->public_point();
  return Bytes(point.begin(), point.end());
}

TEST(OpenOrCreateP256Key, CreatesOnceThenOpens) {
  FakeKeyStorage storage;
  Bytes first_point;
  {
    auto first = open_or_create_p256_key(storage, kDeviceRootV1);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->created);
    first_point = *export_p256_public_blob(*first->key);
  }
  const std::vector<std::string> creation = {
      "NCryptOpenStorageProvider:Microsoft Platform Crypto Provider", "NCryptOpenKey:Korvelin.DeviceRoot.v1",
      "NCryptCreatePersistedKey:Korvelin.DeviceRoot.v1",           "NCryptSetProperty:Export Policy",
      "NCryptSetProperty:Key Usage",                                "NCryptFinalizeKey:Korvelin.DeviceRoot.v1",
  };
  EXPECT_TRUE(std::equal(creation.begin(), creation.end(), storage.journal().begin()));
  {
    auto second = open_or_create_p256_key(storage, kDeviceRootV1);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->created);
    EXPECT_EQ(*export_p256_public_blob(*second->key), first_point);
  }
  EXPECT_EQ(storage.count("NCryptCreatePersistedKey"), 1);
  EXPECT_EQ(storage.open_handles(), 0);
}

TEST(OpenOrCreateP256Key, HalfMadeKeyIsDeletedAndTheSecondOpenDecides) {
  for (const std::string step : {"NCryptSetProperty:Export Policy", "NCryptSetProperty:Key Usage", "NCryptFinalizeKey"}) {
    FakeKeyStorage storage;
    storage.script(step, Script::failing(kFailure));
    auto result = open_or_create_p256_key(storage, kDeviceRootV1);
    ASSERT_FALSE(result) << step;
    // The creation step's own status is not reported: the reopen's is.
    EXPECT_EQ(result.error(), cng("NCryptOpenKey", ks::bad_keyset)) << step;
    EXPECT_EQ(storage.count("NCryptDeleteKey"), 1) << step;
    EXPECT_EQ(storage.count("NCryptOpenKey"), 2) << step;
    EXPECT_EQ(storage.open_handles(), 0) << step;
  }

  FakeKeyStorage refused;
  refused.script("NCryptCreatePersistedKey", Script::failing(kFailure));
  EXPECT_EQ(open_or_create_p256_key(refused, kDeviceRootV1).error(), cng("NCryptOpenKey", ks::bad_keyset));
  EXPECT_EQ(refused.count("NCryptDeleteKey"), 0);
}

TEST(OpenOrCreateP256Key, LosingARaceOpensTheWinnersKey) {
  FakeKeyStorage storage;
  Bytes winner;
  storage.before_finalize = [&](const std::string& name) { winner = point_of(storage.add_key(name)); };
  auto result = open_or_create_p256_key(storage, kDeviceRootV2);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->created);
  EXPECT_EQ(*export_p256_public_blob(*result->key), winner);
  EXPECT_EQ(storage.count("NCryptDeleteKey"), 1);
}

TEST(PlatformKeyOperations, ProviderFailureEndsEveryOperation) {
  struct Setup {
    std::string label;
    FakeKeyStorage::Script script;
    int32_t status;
  };
  for (const auto& setup : {Setup{"status", Script::failing(kFailure), kFailure}, Setup{"no handle", Script::no_handle(), 0}}) {
    FakeKeyStorage storage;
    storage.add_key(std::string(kDeviceRootV1));
    storage.script("NCryptOpenStorageProvider", setup.script);
    const CngError expected = cng("NCryptOpenStorageProvider", setup.status);
    EXPECT_EQ(open_or_create_p256_key(storage, kDeviceRootV1).error(), expected) << setup.label;
    EXPECT_EQ(platform_sign_text(storage, kDeviceRootV1, "x").error(), expected) << setup.label;
    EXPECT_EQ(check_device_root_v1(storage).error(), expected) << setup.label;
    EXPECT_EQ(device_root_public_key_text(storage, kDeviceRootV1).error(), expected) << setup.label;
    EXPECT_EQ(sign_with_device_root_v1(storage, kDeviceRootV1, "x").error(), expected) << setup.label;
    EXPECT_EQ(sign_with_device_root_v2(storage, kDeviceRootV1, "x").error(), expected) << setup.label;
  }
}

TEST(PlatformKeyOperations, ExistingKeyOperationsNeverCreate) {
  FakeKeyStorage storage;
  EXPECT_EQ(check_device_root_v1(storage).error(), cng("NCryptOpenKey", ks::bad_keyset));
  EXPECT_EQ(device_root_public_key_text(storage, kDeviceRootV1).error(), cng("NCryptOpenKey", ks::bad_keyset));
  EXPECT_EQ(sign_with_device_root_v2(storage, kDeviceRootV2, "x").error(), cng("NCryptOpenKey", ks::bad_keyset));
  EXPECT_EQ(storage.count("NCryptCreatePersistedKey"), 0);

  storage.add_key(std::string(kDeviceRootV1));
  storage.script("NCryptOpenKey", Script::no_handle());
  EXPECT_EQ(check_device_root_v1(storage).error(), cng("CNG returned null key handle"));
  EXPECT_EQ(storage.open_handles(), 0);
}

TEST(PlatformKeyOperations, SignatureFailures) {
  struct Case {
    std::string label;
    std::string step;
    FakeKeyStorage::Script script;
    std::optional<Bytes> signature;
    CngError error;
  };
  const Case cases[] = {
      {"size query fails", "NCryptSignHash(size)", Script::failing(kFailure), {}, cng("NCryptSignHash(size)", kFailure)},
      {"size zero", "NCryptSignHash(size)", Script::sized(0), {}, cng("NCryptSignHash(size)", 0)},
      {"signing fails", "NCryptSignHash", Script::failing(kFailure), {}, cng("NCryptSignHash", kFailure)},
      {"der signature", "", {}, Bytes(72, 0x30), cng("unexpected TPM signature length")},
      {"short signature", "", {}, Bytes(63, 1), cng("unexpected TPM signature length")},
      {"more written than asked", "NCryptSignHash", Script::writing(65), {}, cng("unexpected TPM signature length")},
  };
  for (const auto& c : cases) {
    FakeKeyStorage storage;
    auto& key = storage.add_key(std::string(kDeviceRootV2));
    key.signature = c.signature;
    if (!c.step.empty()) storage.script(c.step, c.script);
    EXPECT_EQ(sign_with_device_root_v2(storage, kDeviceRootV2, "text").error(), c.error) << c.label;
    EXPECT_EQ(storage.open_handles(), 0) << c.label;
  }
}

TEST(PlatformKeyOperations, PublicBlobFailures) {
  Bytes good = platform::ecc_public_blob(Bytes(65, 0x04));
  Bytes wrong_magic = good;
  wrong_magic[3] = 0x32;  // ECS2, the private magic
  Bytes wrong_length = good;
  wrong_length[4] = 48;
  struct Case {
    std::string label;
    std::string step;
    FakeKeyStorage::Script script;
    std::optional<Bytes> blob;
    CngError error;
  };
  const Case cases[] = {
      {"size query fails", "NCryptExportKey(size)", Script::failing(kFailure), {}, cng("NCryptExportKey(size)", kFailure)},
      {"size zero", "NCryptExportKey(size)", Script::sized(0), {}, cng("NCryptExportKey(size)", 0)},
      {"export fails", "NCryptExportKey", Script::failing(kFailure), {}, cng("NCryptExportKey", kFailure)},
      {"nothing written", "NCryptExportKey", Script::writing(0), {}, cng("NCryptExportKey length")},
      {"more written than announced", "NCryptExportKey", Script::writing(73), {}, cng("NCryptExportKey length")},
      {"104-byte blob", "", {}, Bytes(104, 1), cng("unexpected TPM P-256 public blob length")},
      {"private magic", "", {}, wrong_magic, cng("unexpected TPM public-key format")},
      {"coordinates of 48", "", {}, wrong_length, cng("unexpected TPM public-key format")},
  };
  for (const auto& c : cases) {
    FakeKeyStorage storage;
    auto& key = storage.add_key(std::string(kDeviceRootV1));
    if (c.blob) key.blobs[std::string(platform::kBlobEccPublic)] = *c.blob;
    if (!c.step.empty()) storage.script(c.step + ":ECCPUBLICBLOB", c.script);
    EXPECT_EQ(check_device_root_v1(storage).error(), c.error) << c.label;
    EXPECT_EQ(storage.open_handles(), 0) << c.label;
  }
}

TEST(PlatformKeyOperations, ExportableKeyIsRefusedOnlyWhereHardwareIsRequired) {
  FakeKeyStorage storage;
  storage.add_key(std::string(kDeviceRootV1)).exportable = true;
  storage.add_key(std::string(kDeviceRootV2)).exportable = true;
  const CngError exportable = cng("TPM private key is exportable");
  EXPECT_EQ(check_device_root_v1(storage).error(), exportable);
  EXPECT_EQ(device_root_public_key_text(storage, kDeviceRootV1).error(), exportable);
  EXPECT_EQ(sign_with_device_root_v1(storage, kDeviceRootV1, "t").error(), exportable);
  EXPECT_TRUE(sign_with_device_root_v2(storage, kDeviceRootV2, "t"));
  EXPECT_TRUE(platform_sign_text(storage, kDeviceRootV1, "t"));
}

TEST(PlatformKeyOperations, TextsAndSignaturesOfAHardwareKey) {
  FakeKeyStorage storage;
  const Bytes v1 = point_of(storage.add_key(std::string(kDeviceRootV1)));
  const Bytes v2 = point_of(storage.add_key(std::string(kDeviceRootV2)));
  EXPECT_EQ(*check_device_root_v1(storage), "Korvelin.DeviceRoot.v1");
  auto public_text = device_root_public_key_text(storage, kDeviceRootV1);
  ASSERT_TRUE(public_text);
  EXPECT_EQ(public_text->size(), 87u);
  EXPECT_EQ(decode_base64url(*public_text), v1);

  const std::string text = "line one\nline two";
  for (auto [signature, point] : {std::pair{*platform_sign_text(storage, kDeviceRootV1, text), v1},
                                  std::pair{*sign_with_device_root_v1(storage, kDeviceRootV1, text), v1},
                                  std::pair{*sign_with_device_root_v2(storage, kDeviceRootV2, text), v2}}) {
    EXPECT_EQ(signature.size(), 86u);
    EXPECT_TRUE(verifies(point, text, signature));
  }
  EXPECT_EQ(storage.open_handles(), 0);
}

TEST(PlatformKeyOperations, SignErrorsLogTheReasonAndHideIt) {
  const CngError error = cng("NCryptSignHash", kFailure);
  testing::StderrCapture capture;
  auto platform = platform_sign_error(std::unexpected(error));
  auto tpm = tpm_sign_error(std::unexpected(error));
  const NativeError expected{"platform_key_unavailable", "Hardware-backed device protection is unavailable.",
                             std::nullopt};
  EXPECT_EQ(platform.error(), expected);
  EXPECT_EQ(tpm.error(), expected);
  EXPECT_EQ(capture.text(),
            "[korvelin-api] platform_key_sign_failed reason=NCryptSignHash failed with CNG status 0x80090030\n"
            "[korvelin-api] tpm_attestation_state=v2_sign_failed reason=NCryptSignHash failed with CNG status "
            "0x80090030\n");
  EXPECT_EQ(*platform_sign_error(std::string("sig")), "sig");
}

TEST(PlatformKeyHelpers, ClockAndOptionalText) {
  using std::chrono::system_clock;
  EXPECT_EQ(*unix_time_at(system_clock::time_point(std::chrono::seconds(1700000000))), 1700000000u);
  EXPECT_EQ(*unix_time_at(system_clock::time_point{}), 0u);
  EXPECT_EQ(unix_time_at(system_clock::time_point(std::chrono::seconds(-1))).error(),
            (NativeError{"unexpected", "System time is unavailable.", std::nullopt}));
  EXPECT_EQ(unix_time_at(system_clock::time_point(std::chrono::milliseconds(-1))).error().code, "unexpected");
  EXPECT_EQ(to_compact_json(optional_text_json(std::string("a"))), "\"a\"");
  EXPECT_EQ(to_compact_json(optional_text_json(std::nullopt)), "null");
}

class SoftwareKeyStoreTest : public ::testing::Test {
 protected:
  testing::TempDir home;
  testing::ScopedEnv config{"XDG_CONFIG_HOME", home.join("config")};

  platform::SoftwareKeyStore make_store(platform::KeySealing sealing = platform::user_data_protection_sealing()) {
    return platform::SoftwareKeyStore({home.join("keys/user"), home.join("keys/machine"), std::move(sealing)});
  }
};

TEST_F(SoftwareKeyStoreTest, KeysPersistSealedAndAreHonestlyExportable) {
  Bytes point;
  std::string signature;
  {
    auto store = make_store();
    auto created = open_or_create_p256_key(store, kDeviceRootV1);
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->created);
    point = *export_p256_public_blob(*created->key);
    signature = *platform_sign_text(store, kDeviceRootV1, "hello");
  }
  EXPECT_TRUE(verifies(point, "hello", signature));

  auto store = make_store();
  auto reopened = open_or_create_p256_key(store, kDeviceRootV1);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->created);
  EXPECT_EQ(*export_p256_public_blob(*reopened->key), point);
  // A software key never passes for a hardware-bound one.
  EXPECT_EQ(check_device_root_v1(store).error(), cng("TPM private key is exportable"));
  EXPECT_EQ(export_key_blob(*reopened->key, platform::kBlobOpaqueKey).error().status, ks::not_supported);

  // The private scalar is not in the file in the clear.
  auto blob = export_key_blob(*reopened->key, platform::kBlobEccPrivate);
  ASSERT_TRUE(blob);
  const Bytes scalar(blob->end() - 32, blob->end());
  std::ifstream file(home.join("keys/user/Korvelin.DeviceRoot.v1.key"), std::ios::binary);
  const Bytes stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(std::search(stored.begin(), stored.end(), scalar.begin(), scalar.end()), stored.end());
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(home.join("keys/user")).permissions() & perms::all, perms::owner_all);
  EXPECT_EQ(std::filesystem::status(home.join("keys/user/Korvelin.DeviceRoot.v1.key")).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
}

TEST_F(SoftwareKeyStoreTest, ConcurrentCreatorsEndWithOneKey) {
  auto store = make_store();
  constexpr int kThreads = 8;
  std::vector<Bytes> points(kThreads);
  std::vector<char> created(kThreads, 0);  // one byte per thread: std::vector<bool> shares bytes between threads
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        auto key = open_or_create_p256_key(store, kDeviceRootV2);
        if (!key) return;
        created[i] = key->created;
        points[i] = *export_p256_public_blob(*key->key);
      });
    }
  }
  EXPECT_EQ(std::ranges::count(created, 1), 1);
  for (const auto& point : points) EXPECT_EQ(point, points[0]);
}

TEST_F(SoftwareKeyStoreTest, KeysOfOtherStoresAndBrokenFilesAreNotKeys) {
  auto store = make_store();
  // A machine key is looked for only among machine keys.
  ASSERT_TRUE(open_or_create_p256_key(store, kDeviceRootV1));
  EXPECT_EQ(open_existing_key(store, kDeviceRootV1, platform::kMachineKeyFlag).error(),
            cng("NCryptOpenKey", ks::bad_keyset));
  // Another user's sealing cannot open the key.
  auto other = make_store({[](auto) { return std::optional<std::vector<uint8_t>>(); },
                           [](auto) { return std::optional<std::vector<uint8_t>>(); }});
  EXPECT_EQ(open_existing_key(other, kDeviceRootV1).error(), cng("NCryptOpenKey", ks::bad_data));
  // A damaged file is refused, a name outside the rules never reaches the disk.
  home.write("keys/user/Korvelin.DeviceRoot.v2.key", "KVKR\x01");
  EXPECT_EQ(open_existing_key(store, kDeviceRootV2).error(), cng("NCryptOpenKey", ks::bad_data));
  EXPECT_EQ(open_or_create_p256_key(store, "../escape").error().status, ks::invalid_parameter);
  // Sealing that fails makes creation fail and leaves nothing behind.
  auto unsealable = make_store({[](auto) { return std::optional<std::vector<uint8_t>>(); },
                                [](auto) { return std::optional<std::vector<uint8_t>>(); }});
  EXPECT_EQ(open_or_create_p256_key(unsealable, "Korvelin.Other").error(), cng("NCryptOpenKey", ks::bad_keyset));
  EXPECT_FALSE(std::filesystem::exists(home.join("keys/user/Korvelin.Other.key")));
}

}  // namespace
}  // namespace korvelin

namespace korvelin {
namespace {

TEST(SystemKeyStorage, ChoosesByTpmAndKeepsKeysInTheUsersDataFolder) {
  testing::TempDir home;
  testing::ScopedEnv data("XDG_DATA_HOME", home.join("data"));
  testing::ScopedEnv config("XDG_CONFIG_HOME", home.join("config"));
  const bool tpm_device = ::access("/dev/tpmrm0", R_OK | W_OK) == 0;
  auto storage = platform::open_system_key_storage(kAttestationIdentityKey);
  auto key = open_or_create_p256_key(*storage, kDeviceRootV1);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(require_not_exportable(*key->key).has_value(), tpm_device);
  const std::string folder = tpm_device ? "tpm" : "software";
  EXPECT_TRUE(std::filesystem::exists(home.join("data/KorvelinLauncher/platform-keys/" + folder +
                                                "/Korvelin.DeviceRoot.v1.key")));

  testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  testing::ScopedEnv no_home("HOME", std::nullopt);
  auto nowhere = platform::open_system_key_storage(kAttestationIdentityKey);
  EXPECT_EQ(open_or_create_p256_key(*nowhere, kDeviceRootV1).error(),
            CngError("NCryptOpenStorageProvider", ks::device_not_ready));
}

TEST_F(SoftwareKeyStoreTest, KeyFolderBehindALinkIsRefused) {
  std::filesystem::create_directories(home.join("elsewhere"));
  std::filesystem::create_directory_symlink(home.join("elsewhere"), home.join("keys"));
  auto store = make_store();
  EXPECT_EQ(open_or_create_p256_key(store, kDeviceRootV1).error(), CngError("NCryptOpenKey", ks::internal_error));
  EXPECT_TRUE(std::filesystem::is_empty(home.join("elsewhere")));
}

class TpmKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The TPM store is tested on a software TPM; a machine that cannot run
    // one fails here rather than skipping.
    ASSERT_EQ(tpm.failure(), "");
    store = make_store(tpm.tcti());
  }

  std::unique_ptr<platform::TpmKeyStore> make_store(std::string tcti) {
    return std::make_unique<platform::TpmKeyStore>(platform::TpmKeyStoreConfig{
        std::move(tcti), keys.join("user"), keys.join("machine"), std::string(kAttestationIdentityKey)});
  }

  void provision_aik() {
    ca = testing::TpmTestCa::create();
    ASSERT_TRUE(ca);
    ASSERT_EQ(store->provision_attestation_identity([&](auto blob) { return ca->issue_aik_certificate(blob); }),
              ks::ok);
  }

  testing::SoftwareTpm tpm;
  testing::TempDir keys;
  std::unique_ptr<platform::TpmKeyStore> store;
  std::unique_ptr<testing::TpmTestCa> ca;
};

TEST_F(TpmKeyStoreTest, KeysLiveInTheTpmAndSurviveTheStore) {
  Bytes point;
  {
    auto created = open_or_create_p256_key(*store, kDeviceRootV1);
    ASSERT_TRUE(created) << created.error().text();
    EXPECT_TRUE(created->created);
    point = *export_p256_public_blob(*created->key);
    // The private half never leaves the TPM, and the opaque blob carries the same key.
    EXPECT_TRUE(require_not_exportable(*created->key));
    auto blob = parse_pcp_key_blob(*created->key);
    ASSERT_TRUE(blob) << blob.error().text();
    EXPECT_EQ(blob->point, point);
    // Without an attestation identity key nothing certifies it.
    EXPECT_EQ(read_ncrypt_property(*created->key, platform::kPropertyKeyAttestation).error(),
              CngError("NCryptGetProperty(size)", ks::not_found));
  }
  EXPECT_EQ(*check_device_root_v1(*store), "Korvelin.DeviceRoot.v1");

  store = make_store(tpm.tcti());
  auto signature = sign_with_device_root_v1(*store, kDeviceRootV1, "enrol me");
  ASSERT_TRUE(signature) << signature.error().text();
  EXPECT_TRUE(verifies(point, "enrol me", *signature));
  EXPECT_EQ(decode_base64url(*device_root_public_key_text(*store, kDeviceRootV1)), point);

  auto again = open_or_create_p256_key(*store, kDeviceRootV1);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->key->delete_key(), ks::ok);
  again = {};
  EXPECT_EQ(check_device_root_v1(*store).error(), CngError("NCryptOpenKey", ks::bad_keyset));
}

TEST_F(TpmKeyStoreTest, CertifiedKeyPassesVerificationEndToEnd) {
  provision_aik();
  auto created = open_or_create_p256_key(*store, kDeviceRootV2);
  ASSERT_TRUE(created) << created.error().text();
  auto verdict = verify_tpm_key(*store, *created->key);
  ASSERT_TRUE(verdict) << verdict.error().text();

  auto blob = parse_pcp_key_blob(*created->key);
  auto package = read_ncrypt_property(*created->key, platform::kPropertyKeyAttestation);
  auto attestation = parse_key_attestation(*store, *package);
  auto certificate = read_aik_certificate(*store);
  ASSERT_TRUE(blob && package && attestation && certificate);
  EXPECT_EQ(attestation->certified_name, blob->name);
  // The signature over the certification verifies with the certificate the CA issued.
  EXPECT_EQ(testing::check_tpm_evidence(ca->certificate_der(), *certificate, *package, blob->tpmt_public,
                                        *export_p256_public_blob(*created->key)),
            "");
  Bytes tampered = *package;
  tampered[tampered.size() - 300] ^= 1;
  EXPECT_NE(testing::check_tpm_evidence(ca->certificate_der(), *certificate, tampered, blob->tpmt_public,
                                        *export_p256_public_blob(*created->key)),
            "");
  EXPECT_EQ(store->provision_attestation_identity([&](auto b) { return ca->issue_aik_certificate(b); }), ks::exists);
}

// The store keeps its connection between calls; a TPM that went away and
// came back is reached again by the same store, for keys opened before too.
TEST_F(TpmKeyStoreTest, StoreOutlivesATpmThatWentAwayAndCameBack) {
  auto created = open_or_create_p256_key(*store, kDeviceRootV1);
  ASSERT_TRUE(created) << created.error().text();
  const Bytes point = *export_p256_public_blob(*created->key);
  ASSERT_TRUE(sign_with_device_root_v1(*store, kDeviceRootV1, "before"));

  // Between two calls: the kept connection is found broken and made anew.
  tpm.stop();
  tpm.start();
  ASSERT_EQ(tpm.failure(), "");
  auto signature = sign_with_device_root_v1(*store, kDeviceRootV1, "after a restart");
  ASSERT_TRUE(signature) << signature.error().text();
  EXPECT_TRUE(verifies(point, "after a restart", *signature));

  // While it is away every call fails as not ready, and none spoils the store.
  tpm.stop();
  EXPECT_EQ(sign_with_device_root_v1(*store, kDeviceRootV1, "away").error().status, ks::device_not_ready);
  EXPECT_EQ(check_device_root_v1(*store).error(), CngError("NCryptOpenStorageProvider", ks::device_not_ready));
  EXPECT_FALSE(store->available());
  tpm.start();
  ASSERT_EQ(tpm.failure(), "");
  signature = sign_with_device_root_v1(*store, kDeviceRootV1, "back");
  ASSERT_TRUE(signature) << signature.error().text();
  EXPECT_TRUE(verifies(point, "back", *signature));
  auto direct = sign_with_platform_key(*created->key, sha256(as_bytes("back")));
  ASSERT_TRUE(direct) << direct.error().text();
}

TEST_F(TpmKeyStoreTest, NoTpmMeansNoProvider) {
  auto absent = make_store("swtpm:path=" + keys.join("no-such.sock"));
  EXPECT_FALSE(absent->available());
  EXPECT_EQ(open_or_create_p256_key(*absent, kDeviceRootV1).error(),
            CngError("NCryptOpenStorageProvider", ks::device_not_ready));
  auto no_device = make_store("device:" + keys.join("tpmrm0"));
  EXPECT_EQ(check_device_root_v1(*no_device).error(), CngError("NCryptOpenStorageProvider", ks::device_not_ready));
  EXPECT_TRUE(store->available());
}

// The TPM libraries are loaded on first use; any one of them missing means no
// TPM functions at all, never a table with holes.
TEST(Tss2Library, LoadsEveryFunctionOrNone) {
  EXPECT_TRUE(platform::load_tss2_functions({}).has_value());
  EXPECT_NE(platform::tss2_functions(), nullptr);
  constexpr const char* kMissing = "libkorvelin-no-such-tss2.so.0";
  for (auto missing : {&platform::Tss2LibraryNames::loader, &platform::Tss2LibraryNames::esys,
                       &platform::Tss2LibraryNames::mu}) {
    platform::Tss2LibraryNames names;
    names.*missing = kMissing;
    EXPECT_FALSE(platform::load_tss2_functions(names).has_value());
  }
  // A library that loads but lacks the functions (here the C library).
  platform::Tss2LibraryNames wrong;
  wrong.esys = "libc.so.6";
  EXPECT_FALSE(platform::load_tss2_functions(wrong).has_value());
}

}  // namespace
}  // namespace korvelin
