/*
 * Checks Ed25519 signing and the device identity built on it, from raw key bytes up to the
 * protected file on disk. The file tests place a 64-byte plaintext, secret first and public half
 * second, in a temporary user folder as base64 text of a protected blob, then load it again.
 * Loading tries the current path, may recover from the legacy path, and creates a key when neither
 * file exists. The tests hold it to one main rule: a file that cannot be used is reported and left
 * as it was, unless a valid legacy key can take its place. Folders come from the environment,
 * which the fixture redirects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>

#include "api/identity/device_identity.h"
#include "core/base64.h"
#include "core/ed25519.h"
#include "core/hex.h"
#include "support/scoped_env.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

// Takes two digits at a time, so "af82" gives the bytes af and 82. Empty text gives an empty
// vector, which the first signature vector needs, and an odd last digit is dropped.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The text must decode to at most N bytes, because the copy is bounded by the input and not by the
// array. A shorter text leaves zeros at the end.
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
      {"9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  // Ed25519 signatures are deterministic, so they can be compared byte for byte. Verification uses
  // the listed public key, not the derived one, and so does not depend on the derivation being
  // right.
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
  auto secret = array_from_hex<32>("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
  const std::vector<uint8_t> message = {1, 2, 3};
  auto signature = ed25519_sign(secret, message);
  auto public_key = ed25519_public_key(secret);
  // The unaltered triple has to verify first, or the refusals below would prove nothing.
  ASSERT_TRUE(ed25519_verify(public_key, message, signature));

  EXPECT_FALSE(ed25519_verify(public_key, std::vector<uint8_t>{1, 2, 4}, signature));
  auto bad_signature = signature;
  bad_signature[10] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(public_key, message, bad_signature));
  // A signature one byte short must be refused for its length, although all the bytes present are
  // right.
  EXPECT_FALSE(ed25519_verify(public_key, message, std::span(signature).first(63)));
  auto other_key = public_key;
  other_key[0] ^= 0x01;
  EXPECT_FALSE(ed25519_verify(other_key, message, signature));
}

TEST(DeviceIdentity, DerivesPublicHalfAndSignsWithIt) {
  // This is the second vector's secret, so the public key and the signature over 72 expected below
  // are the ones in that table.
  auto secret = array_from_hex<32>("4cc0bbe6d2fb48242cf0f6ae9e468999c0b87fd57e9eccb90b6ea340e32da108");
  auto identity = DeviceIdentity::from_secret(secret);
  EXPECT_EQ(hex_lower(identity.public_key()), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  EXPECT_EQ(identity.public_key_text(), encode_base64url(identity.public_key()));
  // Of the 32 bytes, 30 make 40 characters and the last two make 3 more, with no padding: 43.
  EXPECT_EQ(identity.public_key_text().size(), 43u);

  // A moved-from identity holds nothing that signs like the key any more.
  auto moved = std::move(identity);
  EXPECT_EQ(hex_lower(moved.sign(from_hex("72"))),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // Reading after the move is intended: the moved-from object must compare equal to a
  // value-initialised key.
  EXPECT_EQ(identity.public_key(), Ed25519Public{});  // NOLINT(bugprone-use-after-move)
}


namespace fs = std::filesystem;

// Both paths are relative to the fixture's temporary folder and differ only in the product folder.
constexpr const char* kCurrent = "data/KorvelinLauncher/v2/launcher-ed25519.dpapi";
constexpr const char* kLegacy = "data/KorvelinTrove/v2/launcher-ed25519.dpapi";
// kCorrupt is for text that is not acceptable base64. kInvalid is for a file that unprotects
// properly but does not hold a matching key pair.
const NativeError kCorrupt = new_native_error("invalid_device_identity", "The protected device identity is corrupt.");
const NativeError kInvalid = new_native_error("invalid_device_identity", "The protected device identity is invalid.");

// Gives each test its own user folders. dir and config are references into user, so user has to be
// declared before them.
class IdentityFile : public ::testing::Test {
 protected:
  testing::UserFolders user;
  testing::TempDir& dir = user.dir;
  testing::ScopedEnv& config = user.config;

  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the failure
  // recorded.
  void write_protected(const std::string& relative, std::span<const uint8_t> plaintext) {
    ASSERT_TRUE(user.write_protected(relative, plaintext));
  }

  // Writes a valid identity file for a key made from `seed_byte`; answers its public key.
  Ed25519Public write_identity(const std::string& relative, uint8_t seed_byte) {
    Ed25519Secret secret{};
    secret.fill(seed_byte);
    const auto public_key = ed25519_public_key(secret);
    // Filling all 64 bytes with the seed already puts the secret in the first half. Only bytes 32
    // to 63 are then overwritten with the public key.
    std::vector<uint8_t> plaintext(64, seed_byte);
    std::copy(public_key.begin(), public_key.end(), plaintext.begin() + 32);
    write_protected(relative, plaintext);
    return public_key;
  }
};

TEST_F(IdentityFile, FirstStartCreatesOneKeyAndKeepsIt) {
  testing::StderrCapture err;
  auto first = load_or_create_device_identity();
  ASSERT_TRUE(first.has_value()) << debug_text(first.error());
  EXPECT_EQ(device_identity_path(), dir.join(kCurrent));

  const std::string text = dir.read(kCurrent);
  // Whole groups of four and no character outside the alphabet mean padded standard base64 without
  // a line break.
  EXPECT_EQ(text.size() % 4, 0u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  ASSERT_TRUE(decode_base64(text).has_value());

  // The second call has to find the stored key; a newly made one would change both the public key
  // and the text.
  auto second = load_or_create_device_identity();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->public_key(), first->public_key());
  EXPECT_EQ(dir.read(kCurrent), text);
  EXPECT_FALSE(fs::exists(dir.join(kLegacy)));
  EXPECT_EQ(err.text(), "");
}

TEST_F(IdentityFile, TextAroundAndInsideTheBase64) {
  const auto public_key = write_identity(kCurrent, 7);
  const std::string text = dir.read(kCurrent);
  // The last variant ends in U+3000, an ideographic space in UTF-8, so trimming has to cover more
  // than ASCII white space. The reader is called directly, which keeps recovery and key creation
  // out of the result.
  for (const std::string& variant : {"  " + text + " ", text + "\r\n", "\t\n" + text + "\xE3\x80\x80"}) {
    dir.write(kCurrent, variant);
    auto identity = read_protected_device_identity(dir.join(kCurrent));
    ASSERT_TRUE(identity.has_value()) << variant;
    EXPECT_EQ(identity->public_key(), public_key);
  }

  // A blob whose text needs padding and uses both high characters.
  const std::vector<uint8_t> blob(97, 0xfb);
  // 97 bytes are 32 groups of three and one left over, hence "==" at the end. Three bytes of fb
  // encode as "+/v7", so the URL-safe form, "-_v7", really differs.
  const std::string padded = encode_base64(blob);
  ASSERT_TRUE(padded.ends_with("=") && padded.find('+') != std::string::npos);
  // If a variant were decoded, the blob would go on to the unprotect step, whose failure carries
  // another message. Getting kCorrupt shows that the text itself was refused.
  for (const std::string& variant : {
           padded.substr(0, 40) + "\n" + padded.substr(40),  // line break inside
           padded.substr(0, padded.find('=')),              // padding missing
           encode_base64url(blob),                          // the URL-safe alphabet
           "\xEF\xBB\xBF" + padded,                          // byte-order mark
           padded + "\xFF",                                 // not UTF-8
       }) {
    dir.write(kCurrent, variant);
    auto identity = load_or_create_device_identity();
    ASSERT_FALSE(identity.has_value()) << variant;
    EXPECT_EQ(identity.error(), kCorrupt) << variant;
    EXPECT_EQ(dir.read(kCurrent), variant);  // never replaced by a new key
  }
}

TEST_F(IdentityFile, PlaintextMustBeAMatchingKeyPair) {
  // A secret of threes with the public half of another key.
  const auto other_public = ed25519_public_key(Ed25519Secret{});
  std::vector<uint8_t> mismatched(64, 3);
  std::copy(other_public.begin(), other_public.end(), mismatched.begin() + 32);
  // The lengths 63 and 65 lie on either side of the required 64. These plaintexts are protected
  // correctly, so the refusal comes from the check on the content.
  for (const auto& plaintext : {mismatched, std::vector<uint8_t>(63, 1), std::vector<uint8_t>(65, 1)}) {
    write_protected(kCurrent, plaintext);
    auto identity = load_or_create_device_identity();
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), kInvalid);
  }
}

TEST_F(IdentityFile, AnotherUsersFileIsReportedNotReplaced) {
  write_identity(kCurrent, 9);
  const std::string text = dir.read(kCurrent);
  // Only the configuration folder changes. The data folder stays, so the same identity file is
  // found but the protection key belongs to someone else.
  config.set(dir.join("other-user-config"));
  ASSERT_TRUE(dpapi_transform(std::vector<uint8_t>{1}, DpapiDirection::protect).has_value());  // that user's key

  // Capturing starts after the setup, so the text holds only what the load logs.
  testing::StderrCapture err;
  auto identity = load_or_create_device_identity();
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().code, "invalid_device_identity");
  EXPECT_EQ(identity.error().message,
            "The protected device identity is corrupt or cannot be read for this Windows user.");
  EXPECT_EQ(identity.error().technical, "dpapi_operation=unprotect win32_error=5");
  EXPECT_EQ(err.text(), "[korvelin-api] dpapi_failed operation=unprotect win32_error=5\n");
  EXPECT_EQ(dir.read(kCurrent), text);
}

TEST_F(IdentityFile, RecoveryFromTheEarlierProduct) {
  struct Case {
    const char* name;
    std::optional<std::string> current;  // nullopt: absent; "valid": a key; else the file's text
    std::optional<std::string> legacy;
    const char* log;
    std::optional<NativeError> error;
  };
  // "!!" is refused as text, while "AAAA" is well-formed base64 and gets as far as the unprotect
  // step, which logs its failure. Recovery is logged only when it replaces a current file; with
  // none there, the legacy key is taken over silently.
  const Case cases[] = {
      {"corrupt current, valid legacy", "!!", "valid", "[korvelin-api] device_identity_recovered source=wpf\n",
       std::nullopt},
      {"no current, valid legacy", std::nullopt, "valid", "", std::nullopt},
      {"no current, corrupt legacy", std::nullopt, "!!", "", kCorrupt},
      // The current file's error is the one reported.
      {"undecryptable current, corrupt legacy", "AAAA", "!!",
       "[korvelin-api] dpapi_failed operation=unprotect win32_error=4\n",
       new_native_error("invalid_device_identity",
                        "The protected device identity is corrupt or cannot be read for this Windows user.",
                        "dpapi_operation=unprotect win32_error=4")},
      {"corrupt current, no legacy", "!!", std::nullopt, "", kCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears both files, so a key recovered in one case cannot satisfy the next.
    fs::remove_all(dir.join("data"));
    std::optional<Ed25519Public> legacy_key;
    if (c.legacy == "valid") {
      legacy_key = write_identity(kLegacy, 42);
      dir.write(kLegacy, " " + dir.read(kLegacy) + "\n");  // copied as its blob, not as its text
    } else if (c.legacy) {
      fs::create_directories(fs::path(dir.join(kLegacy)).parent_path());
      dir.write(kLegacy, *c.legacy);
    }
    if (c.current) {
      fs::create_directories(fs::path(dir.join(kCurrent)).parent_path());
      dir.write(kCurrent, *c.current);
    }
    // Taken before the load, to show afterwards that the legacy file did not change.
    const std::string legacy_text = dir.read(kLegacy);

    testing::StderrCapture err;
    auto identity = load_or_create_device_identity();
    EXPECT_EQ(err.text(), c.log);
    if (c.error) {
      ASSERT_FALSE(identity.has_value());
      EXPECT_EQ(identity.error(), *c.error);
      EXPECT_EQ(dir.read(kCurrent), c.current.value_or(""));  // nothing created or replaced
    } else {
      ASSERT_TRUE(identity.has_value()) << debug_text(identity.error());
      EXPECT_EQ(identity->public_key(), *legacy_key);
      // Cuts off the space and the newline added above, then decodes and encodes again. The
      // recovered file must equal this plain form, so a copy of the legacy text with its white
      // space would fail.
      EXPECT_EQ(dir.read(kCurrent), encode_base64(*decode_base64(legacy_text.substr(1, legacy_text.size() - 2))));
      // The legacy file is left as it was and not needed again.
      EXPECT_EQ(dir.read(kLegacy), legacy_text);
      fs::remove(dir.join(kLegacy));
      auto again = load_or_create_device_identity();
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->public_key(), *legacy_key);
    }
  }
}

TEST_F(IdentityFile, CurrentFileUnreadableForOtherReasonsIsNotOverwrittenFromLegacy) {
  write_identity(kLegacy, 42);
  // A folder cannot be read as a file, which is a different failure from corrupt content. The
  // valid legacy key must not be used here, and the folder has to remain.
  fs::create_directories(dir.join(kCurrent));  // a folder where the file belongs
  auto identity = load_or_create_device_identity();
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().code, "invalid_destination");
  EXPECT_TRUE(fs::is_directory(dir.join(kCurrent)));
}

TEST_F(IdentityFile, SizeLimitOfTheFile) {
  const auto public_key = write_identity(kCurrent, 5);
  const std::string text = dir.read(kCurrent);
  // Trailing spaces are trimmed, so the padding changes the size and nothing else. 65536 bytes are
  // still accepted and 65537 are not, with the code for an unreadable file instead of a corrupt
  // one.
  dir.write(kCurrent, text + std::string(65536 - text.size(), ' '));
  auto identity = load_or_create_device_identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->public_key(), public_key);

  dir.write(kCurrent, text + std::string(65537 - text.size(), ' '));
  identity = load_or_create_device_identity();
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error().code, "invalid_destination");
}

TEST_F(IdentityFile, NoStorageOrNoWayToSave) {
  {
    // Both variables have to go, since HOME is the usual fallback for XDG_DATA_HOME. They are
    // restored at the end of this block, and the second half relies on that.
    testing::ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    const auto unavailable = new_native_error("native_unavailable", "Windows application storage is unavailable.");
    EXPECT_EQ(device_identity_path().error(), unavailable);
    EXPECT_EQ(load_or_create_device_identity().error(), unavailable);
    EXPECT_EQ(legacy_identity_path(), std::nullopt);
  }
  fs::create_directories(dir.join("data"));
  // A plain file under the folder's name keeps the identity's folders from being created. A key
  // that cannot be saved must be reported as an error, not handed out, because the next start
  // would not find it.
  dir.write("data/KorvelinLauncher", "a file where the folder belongs");
  auto identity = load_or_create_device_identity();
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), new_native_error("native_unavailable", "Could not save the protected device identity."));
}

}  // namespace
}  // namespace korvelin
