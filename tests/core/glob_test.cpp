/*
 * Checks the glob matcher in two steps: a pattern is compiled, which may fail with an error text,
 * and the compiled pattern is then matched against a whole text, never a part of it.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/glob.h"

namespace korvelin {
namespace {

TEST(Glob, MatchesWholeTextsByteByByte) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // A "]" placed first in a set, or right after "!", is a member and does not close it, so "[]]"
  // matches "]". The last URL fails because the pattern needs a dot before the host name.
  const Case cases[] = {
      {"main", "main", true},        {"main", "Main", false},       {"main", "main2", false},
      {"main", "mai", false},        {"", "", true},                {"", "x", false},
      {"*", "", true},               {"*", "anything at all", true}, {"m*n", "main", true},
      {"m*n", "mainx", false},       {"*ain*", "main", true},       {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXcYb", false},     {"**", "x", true},             {"ma?n", "main", true},
      {"ma?n", "man", false},        {"[mn]ain", "nain", true},     {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},        {"[a-c]x", "dx", false},       {"[]]", "]", true},
      {"[!]]", "a", true},           {"\\*", "*", true},            {"\\*", "a", false},
      {"https://*.korvelin.net/*", "https://www.korvelin.net/page", true},
      {"https://*.korvelin.net/*", "https://korvelin.net.evil/x", false},
  };
  for (const Case& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
}

TEST(Glob, RefusesUnclosedSetsAndTrailingEscapes) {
  for (const char* bad : {"[abc", "main[", "[!", "ab\\"}) {
    auto glob = GlobPattern::compile(bad);
    ASSERT_FALSE(glob) << bad;
    // The error text has to quote the refused pattern.
    EXPECT_NE(glob.error().find(bad), std::string::npos) << glob.error();
  }
}

}  // namespace
}  // namespace korvelin
