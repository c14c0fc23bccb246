#include <gtest/gtest.h>

#include "api/identity/platform_key.h"
#include "api/identity/tpm_attestation.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/p256.h"
#include "platform/key_blobs.h"
#include "support/cng_print.h"
#include "sim/fake_key_store.h"
#include "support/platform_key_bench.h"
#include "support/stderr_capture.h"
#include "sim/tpm_test_ca.h"

namespace korvelin {
namespace {

namespace ks = platform::key_status;
using testing::FakeKeyStorage;
using Script = FakeKeyStorage::Script;

const std::string kChallengePath(kTpmAttestationChallengePath);
const std::string kEnrollPath(kTpmAttestationEnrollPath);

class TpmAttestationTest : public ::testing::Test {
 protected:
  TpmAttestationTest() : ca(testing::TpmTestCa::create()), bench(ca->certificate_der()) {
    testing::install_fake_attestation_identity(keys, *ca);
  }

  Result<PlatformKeyState> run() { return enroll_tpm_attestation(bench.api(), bench.device_id(), bench.context(keys)); }

  std::string v1_public_text() {
    auto point = keys.find_key(std::string(kDeviceRootV1))->p256->public_point();
    return encode_base64url(point);
  }

  std::unique_ptr<testing::TpmTestCa> ca;
  testing::PlatformKeyBench bench;
  FakeKeyStorage keys;
};

TEST_F(TpmAttestationTest, AttestedKeyIsEnrolledWithEvidenceTheServerAccepts) {
  auto outcome = run();
  ASSERT_TRUE(outcome) << debug_text(outcome.error());
  EXPECT_EQ(*outcome, "tpm-attested");
  EXPECT_EQ(bench.request_paths(), (std::vector<std::string>{kChallengePath, kEnrollPath}));
  EXPECT_EQ(bench.model().rejections(), std::vector<std::string>{});

  const auto journal = bench.server().journal();
  EXPECT_EQ(*journal[0].header("Authorization"), "Bearer " + bench.access_token());
  auto body = parse_json_strict(journal[1].body);
  ASSERT_TRUE(body);
  std::vector<std::string> keys_in_order;
  for (auto it = body->begin(); it != body->end(); ++it) keys_in_order.push_back(it.key());
  EXPECT_EQ(keys_in_order, (std::vector<std::string>{"aikCertificate", "challenge", "challengeId", "ed25519Signature",
                                                     "keyAttestation", "platformPublicKey", "platformSignature",
                                                     "previousPlatformSignature", "timestamp", "tpmPublic"}));
  EXPECT_TRUE((*body)["previousPlatformSignature"].is_null());
  EXPECT_TRUE((*body)["timestamp"].is_number_unsigned());
  const std::string platform_key = (*body)["platformPublicKey"];
  EXPECT_EQ(bench.model().attested_key(bench.device_id()), platform_key);
  EXPECT_EQ(keys.open_handles(), 0);
}

TEST_F(TpmAttestationTest, TextHasThirteenLinesAndADashWithoutPreviousKey) {
  const std::string text = tpm_attest_text("dev", "cid", "ch", 17, "dpk", "ppk", std::nullopt, "tp", "ka", "aik",
                                           kTpmTrustBundleLabel);
  EXPECT_EQ(text, std::string(kTpmAttestLabel) + "\ndev\ncid\nch\n17\ndpk\nppk\n-\ntp\nka\naik\n" +
                      std::string(kTpmTrustBundleLabel) + "\np256-sha256");
  EXPECT_NE(tpm_attest_text("dev", "cid", "ch", 17, "dpk", "ppk", std::string("old"), "tp", "ka", "aik", "b")
                .find("\nppk\nold\ntp\n"),
            std::string::npos);
}

TEST_F(TpmAttestationTest, UnusableKeyEndsInTpmUnavailableAndOnlyANewKeyIsRemoved) {
  const std::string line = "[korvelin-api] tpm_attestation_state=tpm_unavailable reason=";
  {
    // A key created by this run without attestation data is deleted again.
    FakeKeyStorage plain;
    testing::StderrCapture capture;
    auto outcome = enroll_tpm_attestation(bench.api(), bench.device_id(), bench.context(plain));
    EXPECT_EQ(*outcome, "tpm-unavailable");
    EXPECT_EQ(capture.text(), line + "NCryptGetProperty(size) failed with CNG status 0x80090011\n");
    EXPECT_EQ(plain.find_key(std::string(kDeviceRootV2)), nullptr);
    EXPECT_EQ(plain.open_handles(), 0);
  }
  {
    // A key that was there before stays, even when it is unusable.
    keys.add_key(std::string(kDeviceRootV2)).exportable = true;
    testing::StderrCapture capture;
    EXPECT_EQ(*run(), "tpm-unavailable");
    EXPECT_EQ(capture.text(), line + "TPM v2 private key is exportable failed with CNG status 0xffffffff\n");
    EXPECT_NE(keys.find_key(std::string(kDeviceRootV2)), nullptr);
  }
  {
    FakeKeyStorage none;
    none.script("NCryptOpenStorageProvider", Script::failing(static_cast<int32_t>(0x80090030)));
    testing::StderrCapture capture;
    EXPECT_EQ(*enroll_tpm_attestation(bench.api(), bench.device_id(), bench.context(none)), "tpm-unavailable");
    EXPECT_EQ(capture.text(), line + "NCryptOpenStorageProvider failed with CNG status 0x80090030\n");
  }
  EXPECT_TRUE(bench.request_paths().empty());
}

TEST_F(TpmAttestationTest, EvidenceThatCannotBeCollectedEndsInTpmUnavailable) {
  keys.script("NCryptGetProperty(size):SmartCardKeyCertificate", Script::failing(static_cast<int32_t>(0x80090011)));
  testing::StderrCapture capture;
  EXPECT_EQ(*run(), "tpm-unavailable");
  EXPECT_EQ(capture.text(),
            "[korvelin-api] tpm_attestation_state=evidence_unavailable reason=NCryptGetProperty(size) failed with CNG "
            "status 0x80090011\n");
  EXPECT_NE(keys.find_key(std::string(kDeviceRootV2)), nullptr);
  EXPECT_TRUE(bench.request_paths().empty());
}

// The key passed its verdict twice, then answers differently while its
// evidence is read: the evidence is refused, nothing is sent.
TEST_F(TpmAttestationTest, EvidenceThatChangesWhileCollectedEndsInTpmUnavailable) {
  const std::string v2(kDeviceRootV2);
  struct Case {
    std::string label;
    std::string third_read;  // the journal entry of the read that sees the change
    std::function<void(FakeKeyStorage&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"public key", "NCryptExportKey(size):ECCPUBLICBLOB",
       [&](FakeKeyStorage& store) {
         store.find_key(v2)->blobs[std::string(platform::kBlobEccPublic)] =
             platform::ecc_public_blob(P256Key::generate()->public_point());
       },
       "DeviceRoot.v2 public identity changed during evidence collection"},
      {"certification", "NCryptGetProperty(size):PCP_TPM12_KEYATTESTATION",
       [&](FakeKeyStorage& store) { store.find_key(v2)->properties = store.find_key("Other")->properties; },
       "DeviceRoot.v2 certified Name changed during evidence collection"},
  };
  for (const auto& c : cases) {
    testing::PlatformKeyBench fresh(ca->certificate_der());
    FakeKeyStorage store;
    testing::install_fake_attestation_identity(store, *ca);
    store.add_key("Other");
    testing::certify_fake_key(store, "Other");
    int reads = 0;
    store.on_call = [&](const std::string& entry) {
      if (entry == c.third_read && ++reads == 3) c.change(store);
    };
    testing::StderrCapture capture;
    auto outcome = enroll_tpm_attestation(fresh.api(), fresh.device_id(), fresh.context(store));
    ASSERT_TRUE(outcome) << c.label << ": " << debug_text(outcome.error());
    EXPECT_EQ(*outcome, "tpm-unavailable") << c.label;
    EXPECT_EQ(capture.text(), "[korvelin-api] tpm_attestation_state=evidence_unavailable reason=" + c.reason +
                                  " failed with CNG status 0xffffffff\n")
        << c.label;
    EXPECT_TRUE(fresh.request_paths().empty()) << c.label;
    EXPECT_EQ(store.open_handles(), 0) << c.label;
  }
}

TEST_F(TpmAttestationTest, NotFoundIsUnsupportedOnlyForTheChallenge) {
  bench.server().respond("POST", kChallengePath, testing::DoubleResponse::error(404, "not_found"));
  EXPECT_EQ(*run(), "backend-unsupported");

  testing::PlatformKeyBench fresh(ca->certificate_der());
  fresh.server().respond("POST", kEnrollPath, testing::DoubleResponse::error(404, "not_found"));
  auto outcome = enroll_tpm_attestation(fresh.api(), fresh.device_id(), fresh.context(keys));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "request_failed");
}

TEST_F(TpmAttestationTest, ChallengeRulesInOrder) {
  struct Case {
    std::string label;
    std::function<void(Json&)> edit;
    std::string code;  // empty: the challenge passes and the key is enrolled
  };
  const std::string challenge_error = "invalid_response";
  const std::string malformed = "malformed_response";
  std::string bundle_changed(kTpmTrustBundleLabel);
  bundle_changed[0] = 'K';
  const Case cases[] = {
      {"enrolled", [](Json& j) { j["enrolled"] = true; }, challenge_error},
      {"assurance", [](Json& j) { j["targetAssurance"] = "platform-key-unattested"; }, challenge_error},
      {"algorithm", [](Json& j) { j["algorithm"] = "p384-sha384"; }, challenge_error},
      {"bundle letter", [&](Json& j) { j["trustBundleId"] = bundle_changed; }, challenge_error},
      {"bundle space", [](Json& j) { j["trustBundleId"] = std::string(kTpmTrustBundleLabel) + " "; }, challenge_error},
      {"challenge id", [](Json& j) { j["challengeId"] = "not-a-uuid"; }, challenge_error},
      {"challenge padded", [](Json& j) { j["challenge"] = std::string(j["challenge"]).substr(0, 42) + "="; },
       challenge_error},
      {"expires 29", [](Json& j) { j["expiresIn"] = 29; }, challenge_error},
      {"expires 301", [](Json& j) { j["expiresIn"] = 301; }, challenge_error},
      {"expires 30", [](Json& j) { j["expiresIn"] = 30; }, ""},
      {"expires 300", [](Json& j) { j["expiresIn"] = 300; }, ""},
      {"previous key not asked for", [](Json& j) { j["previousPlatformPublicKey"] = "x"; }, challenge_error},
      {"previous key missing", [](Json& j) {
         j["requiresPreviousProof"] = true;
         j.erase("previousPlatformPublicKey");
       }, challenge_error},
      {"previous key not a P-256 point", [](Json& j) {
         j["requiresPreviousProof"] = true;
         j["previousPlatformPublicKey"] = std::string(87, 'A');  // 65 bytes, not starting 0x04
       }, challenge_error},
      {"previous key null and not asked", [](Json& j) { j["previousPlatformPublicKey"] = nullptr; }, ""},
      {"member missing", [](Json& j) { j.erase("trustBundleId"); }, malformed},
      {"negative expiry", [](Json& j) { j["expiresIn"] = -30; }, malformed},
      {"fractional expiry", [](Json& j) { j["expiresIn"] = 30.5; }, malformed},
      {"text flag", [](Json& j) { j["enrolled"] = "false"; }, malformed},
  };
  for (const auto& c : cases) {
    bench.model().edit_answer = [&](std::string_view path, Json& answer) {
      if (path == kTpmAttestationChallengePath) c.edit(answer);
    };
    auto outcome = run();
    if (c.code.empty()) {
      ASSERT_TRUE(outcome) << c.label << ": " << debug_text(outcome.error());
      EXPECT_EQ(*outcome, "tpm-attested") << c.label;
      continue;
    }
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_EQ(outcome.error().code, c.code) << c.label;
    if (c.code == challenge_error) {
      EXPECT_EQ(outcome.error().message, "The TPM attestation challenge was invalid.") << c.label;
    }
  }
}

TEST_F(TpmAttestationTest, PreviousKeyProof) {
  keys.add_key(std::string(kDeviceRootV1));
  bench.model().set_platform_key(bench.device_id(), v1_public_text());
  auto outcome = run();
  ASSERT_TRUE(outcome) << debug_text(outcome.error());
  EXPECT_EQ(*outcome, "tpm-attested");
  auto body = parse_json_strict(bench.server().journal().back().body);
  EXPECT_TRUE((*body)["previousPlatformSignature"].is_string());
}

TEST_F(TpmAttestationTest, PreviousKeyOutcomesSendNoEnrolment) {
  struct Case {
    std::string label;
    std::function<void(FakeKeyStorage&, testing::PlatformKeyModel&, const std::string& device)> setup;
    std::string outcome;
    std::string line;
  };
  const Case cases[] = {
      {"missing",
       [](auto&, auto& model, const auto& device) {
         model.set_platform_key(device, encode_base64url(P256Key::generate()->public_point()));
       },
       "previous-proof-unavailable",
       "[korvelin-api] previous_platform_key_state=missing reason=NCryptOpenKey failed with CNG status 0x80090016\n"},
      {"exportable",
       [](auto& store, auto& model, const auto& device) {
         auto& key = store.add_key(std::string(kDeviceRootV1));
         key.exportable = true;
         model.set_platform_key(device, encode_base64url(key.p256->public_point()));
       },
       "previous-proof-unavailable",
       "[korvelin-api] previous_platform_key_state=missing reason=TPM private key is exportable failed with CNG "
       "status 0xffffffff\n"},
      {"mismatch",
       [](auto& store, auto& model, const auto& device) {
         store.add_key(std::string(kDeviceRootV1));
         model.set_platform_key(device, encode_base64url(P256Key::generate()->public_point()));
       },
       "previous-proof-mismatch", "[korvelin-api] previous_platform_key_state=mismatch\n"},
  };
  for (const auto& c : cases) {
    testing::PlatformKeyBench fresh(ca->certificate_der());
    FakeKeyStorage store;
    testing::install_fake_attestation_identity(store, *ca);
    c.setup(store, fresh.model(), fresh.device_id());
    testing::StderrCapture capture;
    auto outcome = enroll_tpm_attestation(fresh.api(), fresh.device_id(), fresh.context(store));
    ASSERT_TRUE(outcome) << c.label;
    EXPECT_EQ(*outcome, c.outcome) << c.label;
    EXPECT_EQ(capture.text(), c.line) << c.label;
    EXPECT_EQ(fresh.request_paths(), std::vector<std::string>{kChallengePath}) << c.label;
  }
}

TEST_F(TpmAttestationTest, SignatureFailures) {
  {
    // The previous key fails to sign after the other two signatures were made.
    keys.add_key(std::string(kDeviceRootV1));
    bench.model().set_platform_key(bench.device_id(), v1_public_text());
    keys.script("NCryptSignHash:Korvelin.DeviceRoot.v1", Script::failing(static_cast<int32_t>(0x80090030)));
    testing::StderrCapture capture;
    EXPECT_EQ(*run(), "previous-proof-unavailable");
    EXPECT_EQ(capture.text(),
              "[korvelin-api] previous_platform_key_state=sign_failed reason=NCryptSignHash failed with CNG status "
              "0x80090030\n");
  }
  keys.clear_scripts();
  keys.script("NCryptSignHash:Korvelin.DeviceRoot.v2", Script::failing(static_cast<int32_t>(0x80090030)));
  testing::StderrCapture capture;
  auto outcome = run();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), (NativeError{"platform_key_unavailable",
                                          "Hardware-backed device protection is unavailable.", std::nullopt}));
  EXPECT_EQ(capture.text(),
            "[korvelin-api] tpm_attestation_state=v2_sign_failed reason=NCryptSignHash failed with CNG status "
            "0x80090030\n");
}

TEST_F(TpmAttestationTest, EnrolmentAnswerRules) {
  const std::pair<std::string, std::function<void(Json&)>> edits[] = {
      {"unverified", [](Json& j) { j["attestationStatus"] = "unverified"; }},
      {"other provider", [](Json& j) { j["attestationProvider"] = "linux-tpm"; }},
      {"other bundle", [](Json& j) { j["trustBundleId"] = "korvelin-pcp-tpm-trust-bundle-2026-12-02-v1"; }},
      {"not enrolled", [](Json& j) { j["enrolled"] = false; }},
      {"other assurance", [](Json& j) { j["assurance"] = "platform-key-unattested"; }},
  };
  for (const auto& [label, edit] : edits) {
    bench.model().edit_answer = [&](std::string_view path, Json& answer) {
      if (path == kTpmAttestationEnrollPath) edit(answer);
    };
    auto outcome = run();
    ASSERT_FALSE(outcome) << label;
    EXPECT_EQ(outcome.error(), (NativeError{"invalid_response", "The TPM attestation response was invalid.",
                                            std::nullopt}))
        << label;
  }
  bench.model().edit_answer = [](std::string_view path, Json& answer) {
    if (path == kTpmAttestationEnrollPath) answer.erase("attestationProvider");
  };
  EXPECT_EQ(run().error().code, "malformed_response");
}

}  // namespace
}  // namespace korvelin
