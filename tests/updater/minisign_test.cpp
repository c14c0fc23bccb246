/*
 * Checks the updater's minisign code from key text to verified comment: keys are parsed,
 * signatures are verified over bytes in memory, and the trusted comment is matched against a
 * release version. Fixed files prove that stored signatures keep verifying, while signatures made
 * during the run cover larger data and the returned comment. Refusals start from good input with a
 * part changed or swapped, so a parser or verifier that accepts too much shows up. The tests share
 * no state beyond the read-only fixture folder.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "config/app_config.h"
#include "core/base64.h"
#include "sim/minisign_tool.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KORVELIN_MINISIGN_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Reading through rdbuf leaves the state of the stream itself alone, so this catches a file that
  // could not be opened; an empty file passes.
  EXPECT_TRUE(in) << name;
  return text.str();
}

MinisignPublicKey fixture_key(const std::string& name) {
  auto key = parse_minisign_public_key_file(fixture(name));
  EXPECT_TRUE(key) << key.error();
  // A key that fails to parse is already recorded as a failure, and the default key lets the test
  // run on without reading an empty result.
  return key.value_or(MinisignPublicKey{});
}

TEST(Minisign, CommittedSignatures) {
  const MinisignPublicKey key = fixture_key("release.pub");
  struct Case {
    const char* file;
    const char* signature;
    bool valid;
  };
  // Both signature forms must accept the package and refuse the tampered copy; the remaining rows
  // keep the package good and spoil the signature side, the last by passing a key file as a
  // signature.
  const Case cases[] = {
      {"package.bin", "package.ED.minisig", true},
      {"package.bin", "package.Ed.minisig", true},
      {"package-tampered.bin", "package.ED.minisig", false},
      {"package-tampered.bin", "package.Ed.minisig", false},
      {"package.bin", "package.edited-comment.minisig", false},
      {"package.bin", "package.other-key.minisig", false},
      {"package.bin", "package.truncated.minisig", false},
      {"package.bin", "release.pub", false},
  };
  for (const auto& c : cases) {
    const std::string data = fixture(c.file);
    EXPECT_EQ(verify_minisign(key, as_bytes(data), fixture(c.signature)).has_value(), c.valid)
        << c.file << " with " << c.signature;
  }
  // The other key verifies its own signature and nothing of the release key.
  const std::string data = fixture("package.bin");
  // This shows that the other-key signature is itself sound, so its refusal above comes from the
  // key and not from a damaged fixture.
  EXPECT_TRUE(verify_minisign(fixture_key("other.pub"), as_bytes(data), fixture("package.other-key.minisig")));
  EXPECT_FALSE(verify_minisign(fixture_key("other.pub"), as_bytes(data), fixture("package.ED.minisig")));
}

TEST(Minisign, SignaturesMadeNowByTheTool) {
  testing::TempDir dir;
  auto key_pair = testing::make_minisign_key(dir.path(), "now");
  ASSERT_TRUE(key_pair);
  auto key = parse_minisign_public_key_setting(testing::minisign_key_setting(*key_pair));
  ASSERT_TRUE(key) << key.error();
  std::string data(300000, '\0');
  // Gives a repeatable pattern with a period of 251 bytes, starting 0, 138, 25.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 % 251);
  dir.write("package", data);
  for (auto form : {testing::MinisignForm::prehashed, testing::MinisignForm::legacy}) {
    auto signature = testing::minisign_sign(*key_pair, dir.join("package"), form, "timestamp:1 file:package");
    ASSERT_TRUE(signature);
    // The result must hold the exact trusted comment that was signed, so a bare success is not
    // enough.
    EXPECT_EQ(verify_minisign(*key, as_bytes(data), *signature), "timestamp:1 file:package");
    std::string changed = data;
    // One flipped bit deep inside the data must be enough to break either form; the next check
    // drops the final byte instead.
    changed[123456] ^= 1;
    EXPECT_FALSE(verify_minisign(*key, as_bytes(changed), *signature));
    EXPECT_FALSE(verify_minisign(*key, as_bytes(data.substr(0, data.size() - 1)), *signature));
  }
}

// The verified trusted comment binds the signature to one release version.
TEST(Minisign, TrustedCommentNamesTheVersion) {
  struct Case {
    const char* comment;
    bool names_0_1_8;
  };
  // A comment passes when exactly one field, split at spaces or tabs, equals "version:0.1.8" in
  // full. "version: 0.1.8" splits into "version:" and "0.1.8", and neither matches. A newline does
  // not separate fields, so it stays in the field and spoils it.
  const Case cases[] = {
      {"version:0.1.8", true},
      {"timestamp:1767139200\tfile:installer.sh\tversion:0.1.8", true},
      {"version:0.1.8\tKorvelin Launcher (demo)", true},
      // Spaces separate fields as tabs do, as typed at the command line.
      {"file:x version:0.1.8", true},
      {"file:x  version:0.1.8 \ttimestamp:1", true},
      {"version:0.1.8 ", true},
      {"version:0.1.6", false},
      {"version: 0.1.8", false},
      {"version:0.1.8\n", false},
      {"version:0.1.8x", false},
      {"version:0.1.8\tversion:0.1.8", false},  // one version field, never two
      {"version:0.1.8 version:0.1.8", false},
      {"version:0.1.6 version:0.1.8", false},
      {"version:0.1.6\tversion:0.1.8", false},
      {"Version:0.1.8", false},
      {"release 0.1.8", false},
      {"0.1.8", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(trusted_comment_names_version(c.comment, "0.1.8"), c.names_0_1_8) << c.comment;
}

// A signature line re-encoded with another algorithm name, everything else kept.
std::string with_algorithm(const std::string& signature_file, char first, char second) {
  // The signature is on the second line, after the untrusted comment. The file needs a newline
  // after that line too, or the last substr throws.
  const std::size_t start = signature_file.find('\n') + 1;
  const std::size_t end = signature_file.find('\n', start);
  auto line = decode_base64(signature_file.substr(start, end - start)).value();
  line[0] = static_cast<uint8_t>(first);
  line[1] = static_cast<uint8_t>(second);
  return signature_file.substr(0, start) + encode_base64(line) + signature_file.substr(end);
}

TEST(Minisign, RefusesOtherAlgorithmsAndMalformedKeys) {
  const MinisignPublicKey key = fixture_key("release.pub");
  const std::string data = fixture("package.bin");
  const std::string signature = fixture("package.ED.minisig");
  // The pair R, W is how the bytes "Ed" begin once in base64, so it stands for a check made on the
  // undecoded text.
  for (auto [a, b] : {std::pair{'E', 'E'}, std::pair{'e', 'd'}, std::pair{'R', 'W'}, std::pair{'\0', '\0'}}) {
    EXPECT_FALSE(verify_minisign(key, as_bytes(data), with_algorithm(signature, a, b))) << a << b;
  }
  // A legacy signature relabelled as prehashed (and the reverse) fails too.
  EXPECT_FALSE(verify_minisign(key, as_bytes(data), with_algorithm(fixture("package.Ed.minisig"), 'E', 'D')));
  EXPECT_FALSE(verify_minisign(key, as_bytes(data), with_algorithm(signature, 'E', 'd')));
  EXPECT_FALSE(verify_minisign(key, as_bytes(data), ""));

  // 56 base64 characters decode to 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the
  // key.
  const std::string key_line = fixture("release.pub").substr(fixture("release.pub").find('\n') + 1, 56);
  EXPECT_TRUE(parse_minisign_key_line(key_line));
  // 52 characters are still whole groups of four and decode to 39 bytes, so the length is what
  // must be refused.
  EXPECT_FALSE(parse_minisign_key_line(key_line.substr(0, 52)));
  // Two letters and forty digits make the right 42 bytes, leaving the algorithm name as the fault.
  EXPECT_FALSE(parse_minisign_key_line(encode_base64(as_bytes("EX0123456789012345678901234567890123456789"))));
  EXPECT_FALSE(parse_minisign_public_key_file(key_line));
  EXPECT_FALSE(parse_minisign_public_key_setting("not base64!"));
  // The built-in key setting is one the updater can read.
  EXPECT_TRUE(parse_minisign_public_key_setting(updater_public_key()));
}

}  // namespace
}  // namespace korvelin
