#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "api/identity/platform_key.h"
#include "api/identity/platform_key_enrollment.h"
#include "api/identity/tpm_attestation.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/p256.h"
#include "platform/software_key_store.h"
#include "platform/tpm_key_store.h"
#include "support/cng_print.h"
#include "sim/fake_key_store.h"
#include "support/platform_key_bench.h"
#include "support/scoped_env.h"
#include "support/software_tpm.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "sim/tpm_test_ca.h"

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::FakeKeyStorage;
using Script = FakeKeyStorage::Script;

const std::string kChallenge(kPlatformKeyChallengePath);
const std::string kEnroll(kPlatformKeyEnrollPath);
const std::string kTpmChallenge(kTpmAttestationChallengePath);
const std::string kTpmEnroll(kTpmAttestationEnrollPath);
const std::string kFallbackLine = "[korvelin-api] tpm_attestation_state=compatibility_fallback\n";
const NativeError kUnavailable{"platform_key_unavailable", "Hardware-backed device protection is unavailable.",
                               std::nullopt};

class PlatformKeyTest : public ::testing::Test {
 protected:
  PlatformKeyTest() : ca(testing::TpmTestCa::create()), bench(ca->certificate_der()) {}

  Result<PlatformKeyState> ensure(platform::KeyStorage& keys) {
    return ensure_platform_key(bench.api(), bench.device_id(), bench.context(keys));
  }
  Result<PlatformKeyState> enroll(platform::KeyStorage& keys) {
    return enroll_platform_key(bench.api(), bench.device_id(), bench.context(keys));
  }
  std::string v1_text(FakeKeyStorage& keys) {
    return encode_base64url(keys.find_key(std::string(kDeviceRootV1))->p256->public_point());
  }

  std::unique_ptr<testing::TpmTestCa> ca;
  testing::PlatformKeyBench bench;
  FakeKeyStorage keys;  // a hardware-like store without an attestation identity key
};

TEST_F(PlatformKeyTest, WithoutAttestationTheFallbackEnrolsThePlatformKey) {
  testing::StderrCapture capture;
  auto outcome = ensure(keys);
  ASSERT_TRUE(outcome) << debug_text(outcome.error());
  EXPECT_EQ(*outcome, "enrolled");
  EXPECT_EQ(capture.text(),
            "[korvelin-api] tpm_attestation_state=tpm_unavailable reason=NCryptGetProperty(size) failed with CNG "
            "status 0x80090011\n" +
                kFallbackLine);
  EXPECT_EQ(bench.request_paths(), (std::vector<std::string>{kChallenge, kEnroll}));
  EXPECT_EQ(bench.model().platform_key(bench.device_id()), v1_text(keys));

  const auto journal = bench.server().journal();
  EXPECT_EQ(journal[0].body, "{\"platformPublicKey\":\"" + v1_text(keys) + "\"}");
  EXPECT_EQ(*journal[0].header("Content-Type"), "application/json");
  auto body = parse_json_strict(journal[1].body);
  std::vector<std::string> members;
  for (auto it = body->begin(); it != body->end(); ++it) members.push_back(it.key());
  EXPECT_EQ(members, (std::vector<std::string>{"challenge", "challengeId", "ed25519Signature", "platformPublicKey",
                                               "platformSignature", "timestamp"}));

  // The server now knows the key.
  EXPECT_EQ(*ensure(keys), "already-enrolled");
  EXPECT_EQ(keys.open_handles(), 0);
}

TEST_F(PlatformKeyTest, AttestedKeyNeedsNoFallback) {
  testing::install_fake_attestation_identity(keys, *ca);
  testing::StderrCapture capture;
  EXPECT_EQ(*ensure(keys), "tpm-attested");
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(bench.request_paths(), (std::vector<std::string>{kTpmChallenge, kTpmEnroll}));
}

TEST_F(PlatformKeyTest, UnsupportedAttestationFallsBackAndAnUnsupportedServerSaysSo) {
  testing::install_fake_attestation_identity(keys, *ca);
  bench.server().respond("POST", kTpmChallenge, DoubleResponse::error(404, "not_found"));
  {
    testing::StderrCapture capture;
    EXPECT_EQ(*ensure(keys), "enrolled");
    EXPECT_EQ(capture.text(), kFallbackLine);
  }
  bench.server().respond("POST", kChallenge, DoubleResponse::error(404, "not_found"));
  EXPECT_EQ(*ensure(keys), "backend-unsupported");
  // A 404 to the enrolment is an error of its own.
  bench.server().clear_journal();
  testing::PlatformKeyBench fresh(ca->certificate_der());
  fresh.server().respond("POST", kTpmChallenge, DoubleResponse::error(404, "not_found"));
  fresh.server().respond("POST", kEnroll, DoubleResponse::error(404, "not_found"));
  auto outcome = ensure_platform_key(fresh.api(), fresh.device_id(), fresh.context(keys));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "request_failed");
}

TEST_F(PlatformKeyTest, OtherTpmOutcomesAndErrorsEndTheAttempt) {
  testing::install_fake_attestation_identity(keys, *ca);
  keys.add_key(std::string(kDeviceRootV1));
  bench.model().set_platform_key(bench.device_id(),
                                 encode_base64url(P256Key::generate()->public_point()));
  {
    testing::StderrCapture capture;
    EXPECT_EQ(*ensure(keys), "previous-proof-mismatch");
    EXPECT_EQ(capture.text(),
              "[korvelin-api] previous_platform_key_state=mismatch\n"
              "[korvelin-api] tpm_attestation_state=previous-proof-mismatch\n");
    EXPECT_EQ(bench.request_paths(), std::vector<std::string>{kTpmChallenge});
  }
  bench.server().clear_journal();
  bench.model().edit_answer = [](std::string_view path, Json& answer) {
    if (path == kTpmAttestationChallengePath) answer["algorithm"] = "p384";
  };
  auto outcome = ensure(keys);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "The TPM attestation challenge was invalid.");
  EXPECT_EQ(bench.request_paths(), std::vector<std::string>{kTpmChallenge});
}

TEST_F(PlatformKeyTest, NoUsableHardwareKeyIsSoftwareFallbackWithoutRequests) {
  testing::TempDir home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", home.join("config"));
  platform::SoftwareKeyStore software(
      {home.join("user"), home.join("machine"), platform::user_data_protection_sealing()});
  {
    testing::StderrCapture capture;
    EXPECT_EQ(*ensure(software), "software-fallback");
    EXPECT_EQ(capture.text(),
              "[korvelin-api] tpm_attestation_state=tpm_unavailable reason=TPM v2 private key is exportable failed "
              "with CNG status 0xffffffff\n" +
                  kFallbackLine +
                  "[korvelin-api] platform_key_state=software_fallback reason=TPM private key is exportable failed "
                  "with CNG status 0xffffffff\n");
  }
  FakeKeyStorage none;
  none.script("NCryptOpenStorageProvider", Script::failing(static_cast<int32_t>(0x80090030)));
  testing::StderrCapture capture;
  EXPECT_EQ(*enroll(none), "software-fallback");
  EXPECT_EQ(capture.text(),
            "[korvelin-api] platform_key_state=software_fallback reason=NCryptOpenStorageProvider failed with CNG "
            "status 0x80090030\n");
  EXPECT_TRUE(bench.request_paths().empty());
}

TEST_F(PlatformKeyTest, KeyFailuresAfterTheProbe) {
  {
    keys.script("NCryptExportKey(size):ECCPUBLICBLOB", Script::failing(static_cast<int32_t>(0x80090030), 1));
    testing::StderrCapture capture;
    EXPECT_EQ(enroll(keys).error(), kUnavailable);
    EXPECT_EQ(capture.text(),
              "[korvelin-api] platform_key_public_export_failed reason=NCryptExportKey(size) failed with CNG status "
              "0x80090030\n");
    EXPECT_TRUE(bench.request_paths().empty());
  }
  keys.clear_scripts();
  keys.script("NCryptSignHash", Script::failing(static_cast<int32_t>(0x80090030)));
  testing::StderrCapture capture;
  EXPECT_EQ(enroll(keys).error(), kUnavailable);
  EXPECT_EQ(capture.text(),
            "[korvelin-api] platform_key_sign_failed reason=NCryptSignHash failed with CNG status 0x80090030\n");
  EXPECT_EQ(bench.request_paths(), std::vector<std::string>{kChallenge});
}

TEST_F(PlatformKeyTest, ChallengeRules) {
  const std::string response_invalid = "The device protection response was invalid.";
  const std::string challenge_invalid = "The device protection challenge was invalid.";
  const std::string malformed = "The response could not be read.";
  struct Case {
    std::string label;
    std::function<void(Json&)> edit;
    std::string outcome_or_message;
  };
  const Case cases[] = {
      {"enrolled without challenge", [](Json& j) {
         j = {{"enrolled", true}, {"assurance", "platform-key-unattested"}, {"algorithm", "p256-sha256"}};
       }, "already-enrolled"},
      {"enrolled but attested assurance", [](Json& j) {
         j = {{"enrolled", true}, {"assurance", "tpm-attested"}, {"algorithm", "p256-sha256"}};
       }, response_invalid},
      {"algorithm", [](Json& j) { j["algorithm"] = "ed25519"; }, response_invalid},
      {"expires 29", [](Json& j) { j["expiresIn"] = 29; }, challenge_invalid},
      {"expires 301", [](Json& j) { j["expiresIn"] = 301; }, challenge_invalid},
      {"expires null", [](Json& j) { j["expiresIn"] = nullptr; }, challenge_invalid},
      {"expires missing", [](Json& j) { j.erase("expiresIn"); }, challenge_invalid},
      {"expires 30", [](Json& j) { j["expiresIn"] = 30; }, "enrolled"},
      {"expires 300", [](Json& j) { j["expiresIn"] = 300; }, "enrolled"},
      {"challenge id", [](Json& j) { j["challengeId"] = "0123"; }, challenge_invalid},
      {"challenge id missing", [](Json& j) { j.erase("challengeId"); }, challenge_invalid},
      {"padded challenge", [](Json& j) { j["challenge"] = std::string(j["challenge"]) + "="; }, challenge_invalid},
      {"trailing bits", [](Json& j) {
         std::string text = j["challenge"];
         text.back() = text.back() == 'B' ? 'C' : 'B';  // the last character carries two unused bits
         j["challenge"] = text;
       }, challenge_invalid},
      {"negative expiry", [](Json& j) { j["expiresIn"] = -1; }, malformed},
      {"enrolled missing", [](Json& j) { j.erase("enrolled"); }, malformed},
  };
  for (const auto& c : cases) {
    testing::PlatformKeyBench fresh(ca->certificate_der());
    fresh.model().edit_answer = [&](std::string_view path, Json& answer) {
      if (path == kPlatformKeyChallengePath) c.edit(answer);
    };
    auto outcome = enroll_platform_key(fresh.api(), fresh.device_id(), fresh.context(keys));
    const std::string got = outcome ? *outcome : outcome.error().message;
    EXPECT_EQ(got, c.outcome_or_message) << c.label;
    if (!outcome) {
      EXPECT_FALSE(outcome.error().technical) << c.label;
    }
  }
}

TEST_F(PlatformKeyTest, EnrolmentAnswerRules) {
  bench.model().edit_answer = [](std::string_view path, Json& answer) {
    if (path == kPlatformKeyEnrollPath) answer["attestationStatus"] = "verified";
  };
  EXPECT_EQ(enroll(keys).error(), (NativeError{"invalid_response",
                                               "The device protection enrollment response was invalid.",
                                               std::nullopt}));
}

TEST(PlatformEnrollText, EightLines) {
  EXPECT_EQ(platform_enroll_text("dev", "cid", "ch", 1700000000, "dpk", "ppk"),
            "korvelin-launcher-platform-enroll-v1\ndev\ncid\nch\n1700000000\ndpk\nppk\np256-sha256");
  EXPECT_EQ(require_challenge_text(std::nullopt).error().message, "The device protection challenge was invalid.");
  EXPECT_EQ(*require_challenge_number(std::optional<uint64_t>(30)), 30u);
}

// The production entry: the machine's own key storage and device identity.
// Without a usable TPM device the software store answers software-fallback
// without a request; with one, and no attestation identity key provisioned
// for the machine, the platform key is enrolled through the fallback.
TEST(EnsurePlatformKeyOnThisMachine, OutcomeFollowsTheTpmDevice) {
  testing::TempDir home;
  testing::ScopedEnv data("XDG_DATA_HOME", home.join("data"));
  testing::ScopedEnv config("XDG_CONFIG_HOME", home.join("config"));
  testing::PlatformKeyBench bench;
  auto outcome = ensure_platform_key(bench.api(), bench.device_id());
  ASSERT_TRUE(outcome) << debug_text(outcome.error());
  if (::access("/dev/tpmrm0", R_OK | W_OK) != 0) {
    EXPECT_EQ(*outcome, "software-fallback");
    EXPECT_TRUE(bench.request_paths().empty());
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_empty("/var/lib/korvelin-launcher/platform-keys/tpm", error) && !error) {
    GTEST_SKIP() << "this machine has provisioned TPM keys; the outcome depends on who certified them";
  }
  EXPECT_EQ(*outcome, "enrolled");
  EXPECT_EQ(bench.request_paths(), (std::vector<std::string>{kChallenge, kEnroll}));
}

// The whole path on a software TPM: without an attestation identity key the
// platform key is enrolled, and once one is provisioned the attested key is.
TEST(PlatformKeyOnSoftwareTpm, FallbackThenAttestation) {
  testing::SoftwareTpm tpm;
  ASSERT_EQ(tpm.failure(), "");
  testing::TempDir folders;
  auto ca = testing::TpmTestCa::create();
  platform::TpmKeyStore store({tpm.tcti(), folders.join("user"), folders.join("machine"),
                               std::string(kAttestationIdentityKey)});
  testing::PlatformKeyBench bench(ca->certificate_der());
  auto first = ensure_platform_key(bench.api(), bench.device_id(), bench.context(store));
  ASSERT_TRUE(first) << debug_text(first.error());
  EXPECT_EQ(*first, "enrolled");

  ASSERT_EQ(store.provision_attestation_identity([&](auto blob) { return ca->issue_aik_certificate(blob); }),
            platform::key_status::ok);
  auto second = ensure_platform_key(bench.api(), bench.device_id(), bench.context(store));
  ASSERT_TRUE(second) << debug_text(second.error());
  EXPECT_EQ(*second, "tpm-attested");
  EXPECT_EQ(bench.model().rejections(), std::vector<std::string>{});
  // The attested enrolment carried the proof of the earlier platform key.
  auto body = parse_json_strict(bench.server().journal().back().body);
  EXPECT_TRUE((*body)["previousPlatformSignature"].is_string());
}

}  // namespace
}  // namespace korvelin
