#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "api/identity/device_identity.h"
#include "api/identity/device_proof.h"
#include "core/base64.h"

namespace korvelin {
namespace {

using std::chrono::system_clock;

DeviceIdentity fixed_identity() {
  Ed25519Secret secret{};
  std::iota(secret.begin(), secret.end(), uint8_t{100});
  return DeviceIdentity::from_secret(secret);
}

// A clock and nonce source that count how often they are asked.
struct FixedSources {
  system_clock::time_point now;
  int clock_reads = 0;
  int random_reads = 0;

  ProofSources sources() {
    return ProofSources{[this] {
                          ++clock_reads;
                          return now;
                        },
                        [this](std::span<uint8_t> out) {
                          ++random_reads;
                          std::iota(out.begin(), out.end(), uint8_t{0});
                        }};
  }
};

system_clock::time_point at_millis(int64_t ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); }

constexpr const char* kNonceOf0To31 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kTokDigest = "1a7674eb4ee78df7e1ac439a93c3fa8e3c945784d4dec9fd8e3011738b2f1d62";  // "tok"

TEST(RequestProof, SignsTheSevenLineTextWithFixedClockAndNonce) {
  auto identity = fixed_identity();
  FixedSources fixed{at_millis(1767225600999)};
  const std::string body = R"({"releaseId":"r1"})";
  const std::string path = "/v2/distribution/content/update/downloads?locale=en";
  auto proof = build_request_proof(identity, "post", path, "tok", as_bytes(body), fixed.sources());
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->timestamp, 1767225600u);  // the fraction is dropped
  EXPECT_EQ(proof->nonce, kNonceOf0To31);
  EXPECT_EQ(proof->signature.size(), 86u);

  const std::string text = request_proof_text("post", path, proof->timestamp, proof->nonce, "tok", as_bytes(body));
  EXPECT_EQ(text, std::string("korvelin-launcher-request-v1\n"
                              "POST\n"
                              "/v2/distribution/content/update/downloads?locale=en\n"
                              "1767225600\n") +
                      kNonceOf0To31 + "\n" + kTokDigest +
                      "\nbc715363b058d8c5e5b58132ab71335792edb6899379e386f5474726166aad4b");
  // Signed over the text's bytes themselves, as an independent Ed25519 signer gives it.
  EXPECT_EQ(identity.public_key_text(), "C7w0aldmfDgBIL2cf9flHSxf3-o3zS9b9AWyxr9vLXg");
  EXPECT_EQ(proof->signature,
            "TksfOJ4nFx3r9WFIProSXb3Eqaqjzr9uj5EOCL4FD6w1JMxnDV19WmZy2j8ok8f2Kw3mEvSYpvS5reenuJLSAw");
  EXPECT_TRUE(verify_proof_signature(identity.public_key_text(), text, proof->signature));
  // The signature binds the path (and so every other line).
  EXPECT_FALSE(verify_proof_signature(
      identity.public_key_text(),
      request_proof_text("POST", "/v2/other", proof->timestamp, proof->nonce, "tok", as_bytes(body)),
      proof->signature));
}

TEST(RequestProof, RequestWithoutBodyEndsWithDigestOfNothing) {
  auto identity = fixed_identity();
  FixedSources fixed{at_millis(0)};
  auto proof = build_request_proof(identity, "GET", "/v2/x", "tok", {}, fixed.sources());
  ASSERT_TRUE(proof.has_value());
  EXPECT_EQ(proof->timestamp, 0u);  // exactly the epoch is allowed
  const std::string text = request_proof_text("GET", "/v2/x", 0, proof->nonce, "tok", {});
  EXPECT_TRUE(text.ends_with(std::string("\n0\n") + kNonceOf0To31 + "\n" + kTokDigest + "\n" + kEmptyDigest));
  EXPECT_TRUE(verify_proof_signature(identity.public_key_text(), text, proof->signature));
}

TEST(RequestProof, RefusesBadPathsBeforeReadingClockOrRandomness) {
  auto identity = fixed_identity();
  for (const char* path : {"", "v2/x", "https://host/v2/x", "/v2/x\n", "/v2\r/x"}) {
    FixedSources fixed{at_millis(1000)};
    auto proof = build_request_proof(identity, "GET", path, "tok", {}, fixed.sources());
    ASSERT_FALSE(proof.has_value()) << path;
    EXPECT_EQ(proof.error(), new_native_error("native_unavailable", "Could not create the device request proof."));
    EXPECT_EQ(fixed.clock_reads + fixed.random_reads, 0) << path;
  }
}

TEST(RequestProof, ClockBeforeEpochIsRefused) {
  auto identity = fixed_identity();
  FixedSources fixed{at_millis(-1)};
  auto proof = build_request_proof(identity, "GET", "/v2/x", "tok", {}, fixed.sources());
  ASSERT_FALSE(proof.has_value());
  EXPECT_EQ(proof.error(), new_native_error("native_unavailable", "Windows system time is unavailable."));
  EXPECT_EQ(fixed.random_reads, 0);
}

TEST(RequestProof, SystemSourcesGiveFreshNonces) {
  auto identity = fixed_identity();
  auto a = build_request_proof(identity, "GET", "/v2/x", "tok", {});
  auto b = build_request_proof(identity, "GET", "/v2/x", "tok", {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->signature, b->signature);
  EXPECT_EQ(a->nonce.size(), 43u);
  EXPECT_TRUE(decode_base64url(a->nonce).has_value());
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
  EXPECT_LE(now - a->timestamp, 5u);
}

TEST(RefreshProof, SignsLabelDeviceTimestampAndTokenDigest) {
  auto identity = fixed_identity();
  const std::string text = refresh_proof_text("dev-1", 1767225600, "tok");
  EXPECT_EQ(text, std::string("korvelin-launcher-refresh-v1\ndev-1\n1767225600\n") + kTokDigest);
  EXPECT_EQ(refresh_proof_text("d", -5, "tok"), std::string("korvelin-launcher-refresh-v1\nd\n-5\n") + kTokDigest);
  auto signature = sign_refresh_proof(identity, "dev-1", 1767225600, "tok");
  EXPECT_EQ(signature.size(), 86u);
  EXPECT_TRUE(verify_proof_signature(identity.public_key_text(), text, signature));
  EXPECT_FALSE(verify_proof_signature(identity.public_key_text(), refresh_proof_text("dev-1", 1767225601, "tok"),
                                      signature));
}

RegistrationProofFields sample_registration() {
  return RegistrationProofFields{"chal-id", "chal", 1767225600, "name", "a@b.example", "pk", "fp"};
}

TEST(RegistrationProof, CompactJsonInKeyByteOrder) {
  auto fields = sample_registration();
  fields.username = "Jos\xC3\xA9 \"the\" a/b\\c\x01\t";
  auto text = registration_proof_text(fields);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"challenge\":\"chal\",\"challengeId\":\"chal-id\",\"deviceFingerprint\":\"fp\","
            "\"devicePublicKey\":\"pk\",\"email\":\"a@b.example\",\"timestamp\":1767225600,"
            "\"username\":\"Jos\xC3\xA9 \\\"the\\\" a/b\\\\c\\u0001\\t\",\"version\":\"korvelin-launcher-register-v1\"}");

  auto identity = fixed_identity();
  auto signature = build_registration_proof(identity, fields);
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(verify_proof_signature(identity.public_key_text(), *text, *signature));
}

TEST(RegistrationProof, TextThatIsNotUtf8CannotBeSigned) {
  auto fields = sample_registration();
  fields.email = "a\xFF@b";
  auto signature = build_registration_proof(fixed_identity(), fields);
  ASSERT_FALSE(signature.has_value());
  EXPECT_EQ(signature.error(), new_native_error("native_unavailable", "Could not create the device registration proof."));
}

TEST(SignatureCheck, RefusesMalformedKeyOrSignatureText) {
  auto identity = fixed_identity();
  auto signature = sign_base64url(identity, as_bytes("x"));
  EXPECT_TRUE(verify_proof_signature(identity.public_key_text(), "x", signature));
  EXPECT_FALSE(verify_proof_signature(identity.public_key_text() + "A", "x", signature));
  EXPECT_FALSE(verify_proof_signature(identity.public_key_text(), "x", signature.substr(1)));
  EXPECT_FALSE(verify_proof_signature("", "x", ""));
}

TEST(KeyTextChecks, Ed25519AndP256) {
  std::vector<uint8_t> key(32, 0xfb);  // encodes with "-" and "_" in the URL-safe form
  const std::string good = encode_base64url(key);
  ASSERT_EQ(good.size(), 43u);
  EXPECT_TRUE(is_ed25519_public_key_text(good));
  EXPECT_FALSE(is_ed25519_public_key_text(encode_base64(key)));  // 44 characters with "="
  EXPECT_FALSE(is_ed25519_public_key_text(good.substr(0, 42) + "+"));
  std::string stray = good;
  stray.back() = '9';  // the last character's two spare bits are not zero
  ASSERT_EQ(stray.size(), 43u);
  EXPECT_FALSE(is_ed25519_public_key_text(stray));
  EXPECT_FALSE(is_ed25519_public_key_text(encode_base64url(std::vector<uint8_t>(31))));
  EXPECT_FALSE(is_ed25519_public_key_text(good + "A"));

  std::vector<uint8_t> point(65, 0x11);
  point[0] = 4;
  EXPECT_TRUE(is_p256_public_key_text(encode_base64url(point)));
  for (uint8_t prefix : {uint8_t{2}, uint8_t{3}, uint8_t{0}}) {
    point[0] = prefix;
    EXPECT_FALSE(is_p256_public_key_text(encode_base64url(point))) << int{prefix};
  }
  EXPECT_FALSE(is_p256_public_key_text(encode_base64url(std::vector<uint8_t>(64, 4))));
  point[0] = 4;
  EXPECT_FALSE(is_p256_public_key_text(encode_base64(point)));
}

}  // namespace
}  // namespace korvelin
