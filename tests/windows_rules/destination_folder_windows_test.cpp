/*
 * Feeds validate_destination_folder_windows pairs of an input path and the expected normalized
 * path, where an empty expectation marks an input that must be refused. The first table covers
 * form and names with no protected roots set, the second adds roots to compare against.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/folder_cases.h"
#include "windows_rules/destination_folder_windows.h"

namespace korvelin {
namespace {

using testing::Case;
using testing::expect_cases;

TEST(WindowsDestinationFolder, ShapeAndComponents) {
  // Slashes become backslashes and trailing ones are dropped, but a doubled separator inside the
  // path is refused. Device names match in either case and with an extension, so "con.txt" fails,
  // while "COM0", "COM10" and "console" are ordinary names.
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
  // The trailing backslash is deliberate: a root written this way must still protect "C:\Program
  // Files\Vendor".
  roots.program_files = "C:\\Program Files\\";
  roots.program_data = "C:\\\xC3\x84pps";  // "Äpps": roots compare after full lower-casing
  roots.user_profile = "C:\\Users\\player";
  // Roots match whole components, so "C:\Windows2" passes. The profile differs from the others:
  // the folder itself is refused, but "Games" inside it is accepted.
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

}  // namespace
}  // namespace korvelin
