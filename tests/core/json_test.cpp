#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "core/log.h"
#include "support/stderr_capture.h"

namespace korvelin {
namespace {

std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(StrictJson, RefusesWhatTheLibraryWouldAccept) {
  struct Case {
    std::string text;
    JsonParseError error;
  };
  const Case cases[] = {
      {"", JsonParseError::empty},
      {"\xEF\xBB\xBF{}", JsonParseError::byte_order_mark},
      {"{\"a\":1,\"a\":2}", JsonParseError::duplicate_key},
      {"{\"x\":{\"a\":1,\"b\":2,\"a\":3}}", JsonParseError::duplicate_key},
      {nested(129), JsonParseError::too_deep},
      {"{} x", JsonParseError::syntax},
      {"{}\f", JsonParseError::syntax},
      {"{}\v", JsonParseError::syntax},
      {"   ", JsonParseError::syntax},
      {"{\"a\":1,}", JsonParseError::syntax},
      {"/* c */ {}", JsonParseError::syntax},
      {"\"\xC3\x28\"", JsonParseError::syntax},
      {"[1] [2]", JsonParseError::syntax},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_strict(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(StrictJson, AcceptsValuesWithPlainTrailingWhiteSpace) {
  for (const char* text : {"{}\n", "{} \t\r\n", "[]", "null", " 1 ", "\"x\""}) {
    EXPECT_TRUE(parse_json_strict(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_json_strict(nested(128)).has_value());
  // The same key in sibling objects is not a duplicate.
  EXPECT_TRUE(parse_json_strict(R"({"a":{"k":1},"b":{"k":2}})").has_value());
}

TEST(StrictJson, KeepsIntegersExactAndApartFromFractions) {
  auto v = parse_json_strict(R"({"max":18446744073709551615,"neg":-9223372036854775808,"f":1.0,"big":18446744073709551616})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_u64_member(*v, "max"), UINT64_MAX);
  EXPECT_EQ(json_i64_member(*v, "neg"), INT64_MIN);
  EXPECT_FALSE(json_u64_member(*v, "neg").has_value());
  EXPECT_FALSE(json_i64_member(*v, "max").has_value());
  EXPECT_FALSE(json_u64_member(*v, "f").has_value());
  EXPECT_FALSE(json_u64_member(*v, "big").has_value());
  EXPECT_TRUE((*v)["f"].is_number_float());
}

TEST(StrictJson, MembersTreatNullAsAbsent) {
  auto v = parse_json_strict(R"({"s":"x","n":null,"b":true,"i":"3"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_string_member(*v, "s"), "x");
  EXPECT_FALSE(json_string_member(*v, "n").has_value());
  EXPECT_EQ(json_member(*v, "n"), nullptr);
  EXPECT_EQ(json_bool_member(*v, "b"), true);
  EXPECT_FALSE(json_u64_member(*v, "i").has_value());
}

// An optional member may be missing or null; only one of another type is a
// breach. The finder alone keeps a present null apart from a missing member.
TEST(StrictJson, OptionalMembersRefuseOnlyAnotherType) {
  auto v = parse_json_strict(R"({"s":"x","n":null,"u":7,"neg":-1,"t":true})");
  ASSERT_TRUE(v.has_value());
  using Text = std::optional<std::optional<std::string>>;
  using Number = std::optional<std::optional<uint64_t>>;
  EXPECT_EQ(json_optional_string_member(*v, "s"), Text(std::string("x")));
  EXPECT_EQ(json_optional_u64_member(*v, "u"), Number(7u));
  for (const char* key : {"n", "missing"}) {
    EXPECT_EQ(json_optional_string_member(*v, key), Text(std::optional<std::string>())) << key;
    EXPECT_EQ(json_optional_u64_member(*v, key), Number(std::optional<uint64_t>())) << key;
  }
  EXPECT_EQ(json_optional_string_member(*v, "u"), std::nullopt);
  EXPECT_EQ(json_optional_u64_member(*v, "neg"), std::nullopt);
  EXPECT_EQ(json_optional_u64_member(*v, "t"), std::nullopt);
  ASSERT_NE(json_find_member(*v, "n"), nullptr);
  EXPECT_TRUE(json_find_member(*v, "n")->is_null());
  EXPECT_EQ(json_find_member(*v, "missing"), nullptr);
  EXPECT_EQ(json_find_member(Json::array(), "s"), nullptr);
  EXPECT_EQ(json_u64_value(Json(int64_t{5})), 5u);
  EXPECT_EQ(json_u64_value(Json(-5)), std::nullopt);
}

// An array of records reads in order, and one element that does not read
// (or a value that is no array) refuses the whole.
TEST(StrictJson, ArraysOfRecordsReadWholeOrNotAtAll) {
  const auto whole = [](const Json& item) { return json_u64_value(item); };
  EXPECT_EQ(json_array_of(Json::parse("[3,1,2]"), whole), (std::vector<uint64_t>{3, 1, 2}));
  EXPECT_EQ(json_array_of(Json::array(), whole), std::vector<uint64_t>{});
  for (const char* text : {"[1,-1,2]", "[1,null]", "null", "{}", "3"}) {
    EXPECT_EQ(json_array_of(Json::parse(text), whole), std::nullopt) << text;
  }
}

TEST(CompactJson, SortedForMapsAndInOrderForOrderedObjects) {
  Json body = {{"username", "a"}, {"deviceName", "b"}, {"password", "c"}};
  EXPECT_EQ(to_compact_json(body), R"({"deviceName":"b","password":"c","username":"a"})");
  OrderedJson record;
  record["state"] = "idle";
  record["version"] = nullptr;
  record["bytesReceived"] = 5;
  EXPECT_EQ(to_compact_json(record), R"({"state":"idle","version":null,"bytesReceived":5})");
}

TEST(NativeErrorValue, DebugTextNamesAllThreeFields) {
  EXPECT_EQ(debug_text(new_native_error("invalid_destination", "Bad \"x\".")),
            R"(NativeError { code: "invalid_destination", message: "Bad \"x\".", technical: None })");
  EXPECT_EQ(debug_text(new_native_error("a", "b", "t")),
            R"(NativeError { code: "a", message: "b", technical: Some("t") })");
}

TEST(Diagnostics, OneLinePerCall) {
  testing::StderrCapture capture;
  diag_line("[korvelin-api] transport_failed context=login kind=timeout");
  diag_line("second");
  EXPECT_EQ(capture.text(), "[korvelin-api] transport_failed context=login kind=timeout\nsecond\n");
}

}  // namespace
}  // namespace korvelin
