#pragma once

// A table of folder paths and what a folder rule answers for each: the
// normalised folder, or the refusal every rule gives (invalid_destination
// with no technical detail).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/file_errors.h"

namespace korvelin::testing {

struct Case {
  std::string input;
  std::string expected;  // empty: refused
};

inline void expect_cases(const std::vector<Case>& cases, auto&& validate) {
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

}  // namespace korvelin::testing
