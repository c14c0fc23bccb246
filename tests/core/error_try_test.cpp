// KORVELIN_TRY passes an error on unchanged and otherwise yields the value.

#include <gtest/gtest.h>

#include <memory>

#include "core/error.h"

namespace korvelin {
namespace {

int g_evaluations = 0;

Result<std::unique_ptr<int>> boxed(bool ok) {
  ++g_evaluations;
  if (!ok) return fail(ErrorCode::timeout, "late");
  return std::make_unique<int>(7);
}

Status checked(bool ok) {
  if (!ok) return fail(ErrorCode::disk_space, "full");
  return {};
}

// A value, then a status, each passed on by one line; what follows runs only
// when both held.
Result<int> both(bool value_ok, bool status_ok, int& reached) {
  std::unique_ptr<int> value = KORVELIN_TRY(boxed(value_ok));
  KORVELIN_TRY(checked(status_ok));
  ++reached;
  return *value + 1;
}

TEST(KorvelinTry, PassesTheFirstErrorOnAndOtherwiseYieldsTheValue) {
  struct Case {
    bool value_ok;
    bool status_ok;
    const char* code;  // nullptr: success
  };
  for (const Case& c : {Case{true, true, nullptr}, Case{false, true, "timeout"}, Case{true, false, "disk_space"},
                        Case{false, false, "timeout"}}) {
    g_evaluations = 0;
    int reached = 0;
    const Result<int> answer = both(c.value_ok, c.status_ok, reached);
    EXPECT_EQ(g_evaluations, 1);
    if (c.code == nullptr) {
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, 8);
      EXPECT_EQ(reached, 1);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code, c.code);
      EXPECT_EQ(reached, 0);
    }
  }
}

}  // namespace
}  // namespace korvelin
