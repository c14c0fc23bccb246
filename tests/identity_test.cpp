#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/device_identity.h"
#include "core/base64.h"
#include "core/ed25519.h"
#include "core/random.h"

namespace korvelin {
namespace {

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

template <size_t N>
std::array<uint8_t, N> array_from_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  std::array<uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// RFC 8032, section 7.1.
TEST(Ed25519, Rfc8032Vectors) {
  struct Vector {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    auto secret = array_from_hex<32>(v.secret);
    auto message = from_hex(v.message);
    EXPECT_EQ(hex_lower(ed25519_public_key(secret)), v.public_key);
    auto signature = ed25519_sign(secret, message);
    EXPECT_EQ(hex_lower(signature), v.signature);
    EXPECT_TRUE(ed25519_verify(array_from_hex<32>(v.public_key), message, signature));
  }
}

TEST(Ed25519, VerifyRefusesAlteredMessageSignatureOrKey) {
  auto secret = array_from_hex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::vector<uint8_t> message = {1, 2, 3};
  auto signature = ed25519_sign(secret, message);
  auto public_key = ed25519_public_key(secret);
  ASSERT_TRUE(ed25519_verify(public_key, message, signature));

  EXPECT_FALSE(ed25519_verify(public_key, std::vector<uint8_t>{1, 2, 4}, signature));
  auto bad_signature = signature;
  bad_signature[10] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(public_key, message, bad_signature));
  EXPECT_FALSE(ed25519_verify(public_key, message, std::span(signature).first(63)));
  auto other_key = public_key;
  other_key[0] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(other_key, message, signature));
}

TEST(DeviceIdentity, DerivesPublicHalfAndSignsWithIt) {
  auto secret = array_from_hex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  auto identity = DeviceIdentity::from_secret(secret);
  EXPECT_EQ(hex_lower(identity.public_key()), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  EXPECT_EQ(identity.public_key_text(), encode_base64url(identity.public_key()));
  EXPECT_EQ(identity.public_key_text().size(), 43u);

  // A moved-from identity holds nothing that signs like the key any more.
  auto moved = std::move(identity);
  EXPECT_EQ(hex_lower(moved.sign(from_hex("72"))),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_EQ(identity.public_key(), Ed25519Public{});  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace korvelin
