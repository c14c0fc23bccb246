/*
 * Checks how a POSIX locale value becomes a BCP 47 name: the encoding or modifier is cut off and
 * the underscore turns into a hyphen, while C, POSIX, empty and malformed values give no name.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/system_locale.h"

namespace korvelin::platform {
namespace {

TEST(SystemUiLocale, PosixLocaleBecomesBcp47Name) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"zh_CN.GB18030", "zh-CN"}, {"fr", "fr"},
      {"C", std::nullopt},      {"POSIX", std::nullopt}, {"C.UTF-8", std::nullopt}, {"", std::nullopt},
      {"en US", std::nullopt},  {"_US", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bcp47_from_posix_locale(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace korvelin::platform
