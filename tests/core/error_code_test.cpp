#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/error.h"

namespace korvelin {
namespace {

// Every entry has a text of its own in snake_case, so no two codes can be
// confused on the wire and none is empty.
TEST(ErrorCodeTest, EveryCodeHasADistinctSnakeCaseText) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kErrorCodeCount; ++i) {
    const std::string_view text = error_code_text(static_cast<ErrorCode>(i));
    ASSERT_FALSE(text.empty()) << i;
    EXPECT_TRUE(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string_view::npos) << text;
    EXPECT_NE(text.front(), '_') << text;
    EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;
  }
}

// The walk above covers the whole catalogue: the value just past its end is
// no entry, so its text is the fallback's (a count short of the list would
// find an entry's own text there). Values below the catalogue read the same.
TEST(ErrorCodeTest, TheWalkEndsAfterTheLastEntry) {
  EXPECT_EQ(error_code_text(static_cast<ErrorCode>(kErrorCodeCount)), error_code_text(ErrorCode::unexpected));
  EXPECT_EQ(error_code_text(static_cast<ErrorCode>(-1)), error_code_text(ErrorCode::unexpected));
}

TEST(ErrorCodeTest, MakersWriteTheCodesText) {
  EXPECT_EQ(new_native_error(ErrorCode::native_unavailable, "m"), new_native_error("native_unavailable", "m"));
  EXPECT_EQ(fail(ErrorCode::download_busy, "m").error().code, "download_busy");
  EXPECT_TRUE(has_code(new_native_error("update_busy", "m"), ErrorCode::update_busy));
  EXPECT_FALSE(has_code(new_native_error("update_busy", "m"), ErrorCode::update_failed));
}

}  // namespace
}  // namespace korvelin
