/*
 * Holds the standard and URL-safe base64 codecs to fixed vectors, refused texts and round trips,
 * and the SHA-256 hex digest to known answers. The encoders return text; the decoders return an
 * optional that is empty when the text is refused. Refusing stray bits and wrong padding keeps one
 * accepted spelling for each byte string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"
#include "core/sha256.h"

namespace korvelin {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, Rfc4648VectorsInBothForms) {
  struct Case {
    const char* plain;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(as_bytes(c.plain)), c.standard);
    EXPECT_EQ(encode_base64url(as_bytes(c.plain)), c.url);
    EXPECT_EQ(decode_base64(c.standard), bytes_of(c.plain)) << c.standard;
    EXPECT_EQ(decode_base64url(c.url), bytes_of(c.plain)) << c.url;
  }
}

TEST(Base64, AlphabetsAreKeptApart) {
  // The 24 bits split into the sextets 62, 63, 62, 63, the two values on which the alphabets
  // differ.
  const std::vector<uint8_t> high = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(encode_base64(high), "+/+/");
  EXPECT_EQ(encode_base64url(high), "-_-_");
  EXPECT_FALSE(decode_base64("-_-_").has_value());
  EXPECT_FALSE(decode_base64url("+/+/").has_value());
}

TEST(Base64, StandardReaderRefusesNonCanonicalText) {
  for (const char* text : {
           "Zg",          // padding missing
           "Zg=",         // padding short
           "Zm8==",       // padding too long
           "Zh==",        // non-zero trailing bits
           "Zm9=",        // non-zero trailing bits
           "Z===",        // one character cannot hold a byte
           "Zg==Zg==",    // padding inside
           "=Zm9",        // padding first
           "Zm9v====",    // a whole group of padding
           "Zm9 v",       // white space inside
           " Zm9v",       // white space outside is the caller's to trim
           "Zm9v\n",      // line break
           "Zm9\nvYmFy",  // line break inside
       }) {
    EXPECT_FALSE(decode_base64(text).has_value()) << text;
  }
}

TEST(Base64, UrlSafeReaderRefusesPaddingAndStrayBits) {
  // Without padding the length alone tells how many bits are left over. "Zh" ends in sextet 33
  // (100001), whose low four bits belong to no byte and must be zero; "Zm9vY" leaves one
  // character, six bits, too few for a byte.
  for (const char* text : {"Zg==", "Zm8=", "Zh", "Zm9", "Z", "Zm9vY", "Zm 9v", "Zm9v\n"}) {
    EXPECT_FALSE(decode_base64url(text).has_value()) << text;
  }
}

TEST(Base64, EveryLengthRoundTrips) {
  std::vector<uint8_t> data;
  for (int n = 0; n < 70; ++n) {
    ASSERT_EQ(decode_base64(encode_base64(data)), data);
    ASSERT_EQ(decode_base64url(encode_base64url(data)), data);
    data.push_back(static_cast<uint8_t>(n * 37 + 11));
  }
  // Lengths the keys and signatures rely on.
  EXPECT_EQ(encode_base64url(std::vector<uint8_t>(32)).size(), 43u);
  EXPECT_EQ(encode_base64url(std::vector<uint8_t>(64)).size(), 86u);
  EXPECT_EQ(encode_base64url(std::vector<uint8_t>(65)).size(), 87u);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding byte and the eight-byte
  // length, so a second block is hashed.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace korvelin
