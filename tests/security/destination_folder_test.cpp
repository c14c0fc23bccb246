#include <gtest/gtest.h>

#include <string>

#include "core/unicode_case.h"
#include "core/utf8.h"
#include "security/destination_folder.h"

namespace korvelin {
namespace {

struct Case {
  std::string input;
  std::string expected;  // empty: refused
};

void expect_cases(const std::vector<Case>& cases, auto&& validate) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto result = validate(c.input);
    if (c.expected.empty()) {
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error(), invalid_destination_error());
      EXPECT_FALSE(result.error().technical.has_value());
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().code;
      EXPECT_EQ(*result, c.expected);
    }
  }
}

TEST(WindowsDestinationFolder, ShapeAndComponents) {
  const std::vector<Case> cases = {
      {"c:/Games/Library/", "c:\\Games\\Library"},
      {"D:\\Games\\\\\\", "D:\\Games"},
      {"C:\\", ""},
      {"C:", ""},
      {"C:\\\\", ""},
      {"C:\\Games\\\\Library", ""},
      {"\\\\server\\share\\folder", ""},
      {"//server/share", ""},
      {"Games\\Library", ""},
      {"1:\\Games", ""},
      {"\xC3\xA9\xC3\xA9", ""},      // four bytes, two characters
      {"C:\\Ga\xFFmes", ""},        // not UTF-8
      {"C:\\.", ""},
      {"C:\\Games\\..\\Windows", ""},
      {"C:\\Games.", ""},
      {"C:\\Games ", ""},
      {"C:\\con.txt", ""},
      {"C:\\Con", ""},
      {"C:\\a\\CONIN$", ""},
      {"C:\\conout$.x", ""},
      {"C:\\LPT1.log", ""},
      {"C:\\COM\xC2\xB2", ""},      // COM with superscript two
      {"C:\\aux", ""},
      {"C:\\COM0", "C:\\COM0"},
      {"C:\\COM10", "C:\\COM10"},
      {"C:\\console", "C:\\console"},
      {"C:\\.hidden", "C:\\.hidden"},
      {"C:\\a|b", ""},
      {"C:\\a?b", ""},
      {"C:\\a*b", ""},
      {"C:\\a<b", ""},
      {"C:\\a\"b", ""},
      {"C:\\a:b", ""},
      {"C:\\a\tb", ""},
      {"C:\\a\x7F" "b", ""},
      {"C:\\a\xC2\x85" "b", ""},    // U+0085
      {"C:\\Spi\xC3\xA9le\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B", "C:\\Spi\xC3\xA9le\\\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B"},
  };
  expect_cases(cases, [](const std::string& p) { return validate_destination_folder_windows(p, {}); });
}

TEST(WindowsDestinationFolder, ProtectedRoots) {
  WindowsProtectedRoots roots;
  roots.windir = "C:\\Windows";
  roots.program_files = "C:\\Program Files\\";
  roots.program_data = "C:\\\xC3\x84pps";  // "Äpps": roots compare after full lower-casing
  roots.user_profile = "C:\\Users\\player";
  const std::vector<Case> cases = {
      {"C:\\WINDOWS\\Temp", ""},
      {"c:\\windows", ""},
      {"C:\\WindowsApps", "C:\\WindowsApps"},
      {"C:\\Windows2", "C:\\Windows2"},
      {"C:\\Program Files\\Vendor", ""},
      {"C:\\Program Files (x86)", "C:\\Program Files (x86)"},
      {"C:\\\xC3\xA4PPS\\x", ""},
      {"C:\\Users\\player", ""},
      {"C:\\USERS\\PLAYER\\", ""},
      {"C:\\Users\\player\\Games", "C:\\Users\\player\\Games"},
      {"C:\\Users", "C:\\Users"},
  };
  expect_cases(cases, [&](const std::string& p) { return validate_destination_folder_windows(p, roots); });

  // A variable that is unset protects nothing.
  EXPECT_TRUE(validate_destination_folder_windows("C:\\Windows\\Temp", {}).has_value());
}

TEST(PosixDestinationFolder, ShapeComponentsAndRoots) {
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
  EXPECT_EQ(unicode_lower(U"\u0130X"), U"i\u0307x");
  EXPECT_EQ(unicode_lower(U"\u039F\u03A3 \u03A3A"), U"\u03BF\u03C2 \u03C3a");
  EXPECT_EQ(unicode_lower(U"\u0416\u1E9E\U00010400"), U"\u0436\u00DF\U00010428");
  EXPECT_FALSE(decode_utf8("\xC0\xAF").has_value());          // overlong "/"
  EXPECT_FALSE(decode_utf8("\xED\xA0\x80").has_value());      // surrogate
  EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), U"a\uFFFDb");
  EXPECT_EQ(encode_utf8(*decode_utf8("\xF0\x9F\x8E\xAE \xC3\xA9")), "\xF0\x9F\x8E\xAE \xC3\xA9");
}

}  // namespace
}  // namespace korvelin
