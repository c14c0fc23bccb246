/*
 * Runs tables of paths through the text rules for destination folders, where an empty expected
 * value marks a refusal, and checks the Unicode helpers for case and UTF-8.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/unicode_case.h"
#include "core/utf8.h"
#include "security/destination_folder.h"
#include "support/folder_cases.h"

namespace korvelin {
namespace {

using testing::Case;
using testing::expect_cases;

TEST(PosixDestinationFolder, ShapeComponentsAndRoots) {
  // The root is given with a trailing slash, yet /home/player must still match it, while its
  // parent and its subfolders pass.
  const PosixProtectedRoots roots{"/home/player/"};
  const std::vector<Case> cases = {
      {"/tmp/games/", "/tmp/games"},
      {"/home/player/Games", "/home/player/Games"},
      {"/home", "/home"},
      {"/home/player", ""},
      {"/home/player//", ""},
      {"/", ""},
      {"//", ""},
      {"", ""},
      {"relative/games", ""},
      {"/tmp//games", ""},
      {"/tmp/./games", ""},
      {"/tmp/../etc", ""},
      {"/tmp/a\nb", ""},
      {"/tmp/a\xC2\x85" "b", ""},
      {"/tmp/ga\xFFmes", ""},
      {"/tmp/con", "/tmp/con"},  // Windows names mean nothing here
      {"/tmp/a:b. ", "/tmp/a:b. "},
      {"/etc", ""},
      {"/usr/local/games", ""},
      {"/var/tmp/x", ""},
      {"/lib64", ""},
      {"/proc/self", ""},
      {"/usr2", "/usr2"},
      {"/media/usb/games", "/media/usb/games"},
  };
  expect_cases(cases, [&](const std::string& p) { return validate_destination_folder_posix(p, roots); });
}

TEST(PathText, LowerCasingAndDecoding) {
  // Lower-casing can lengthen text: U+0130 becomes i and a combining dot.
  EXPECT_EQ(unicode_lower(U"\u0130X"), U"i\u0307x");
  // Capital sigma depends on its place: final form at the end of the first word, ordinary form at
  // the start of the second.
  EXPECT_EQ(unicode_lower(U"\u039F\u03A3 \u03A3A"), U"\u03BF\u03C2 \u03C3a");
  EXPECT_EQ(unicode_lower(U"\u0416\u1E9E\U00010400"), U"\u0436\u00DF\U00010428");
  EXPECT_FALSE(decode_utf8("\xC0\xAF").has_value());          // overlong "/"
  EXPECT_FALSE(decode_utf8("\xED\xA0\x80").has_value());      // surrogate
  // Only the bad byte is replaced; the b after it survives.
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), U"a\uFFFDb");
  EXPECT_EQ(encode_utf8(*decode_utf8("\xF0\x9F\x8E\xAE \xC3\xA9")), "\xF0\x9F\x8E\xAE \xC3\xA9");
}

}  // namespace
}  // namespace korvelin
