#include "core/uuid.h"

#include <gtest/gtest.h>

namespace korvelin {
namespace {

TEST(UuidText, DashedHexFormOnly) {
  for (const char* text : {"123e4567-e89b-12d3-a456-426614174000", "123E4567-E89B-12D3-A456-42661417400F",
                           "aBcDeF01-2345-6789-abcd-ABCDEF012345", "00000000-0000-0000-0000-000000000000"}) {
    EXPECT_TRUE(is_uuid_text(text)) << text;
  }
  for (const char* text : {"{123e4567-e89b-12d3-a456-426614174000}", "123e4567e89b12d3a456426614174000",
                           "123e456-7e89b-12d3-a456-426614174000", "123e4567-e89b-12d3-a456-42661417400g",
                           "123e4567-e89b-12d3-a456-4266141740001", "", "123e4567_e89b_12d3_a456_426614174000"}) {
    EXPECT_FALSE(is_uuid_text(text)) << text;
  }
}

}  // namespace
}  // namespace korvelin
