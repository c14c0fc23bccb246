/*
 * Checks the two stages that a download request passes through. decode_download_input turns JSON
 * into a DownloadInput and judges only its shape, answering with a plain reason string.
 * check_download_input_fields then judges the values of a decoded input and gives one fixed
 * validation error whichever field is wrong. Both tests start from a valid input and alter it case
 * by case.
 */
#include <gtest/gtest.h>

#include "api/downloads/download_input.h"

namespace korvelin {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Holds just the five required keys; language, zone and destination are left out so that decoding
// them as absent can be checked.
Json valid_input() {
  return Json{{"packageCode", "pack"}, {"packageId", kId}, {"title", "T"}, {"version", "1"}, {"requestId", kId}};
}

TEST(DownloadInput, DecodingReadsOptionalsAsAbsentAndRefusesWrongShapes) {
  auto plain = decode_download_input(valid_input());
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (DownloadInput{"pack", kId, "T", std::nullopt, std::nullopt, "1", kId, std::nullopt}));

  Json full = valid_input();
  full["language"] = "en";
  // An explicit null must decode like a missing key for an optional field; the same null in the
  // required title is a type error below.
  full["zone"] = nullptr;
  full["destination"] = "/data/x";
  full["unknown"] = 5;
  auto decoded = decode_download_input(full);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->language, "en");
  EXPECT_EQ(decoded->zone, std::nullopt);
  EXPECT_EQ(decoded->destination, "/data/x");

  struct Case {
    const char* key;
    std::optional<Json> value;  // none: the key is removed
    const char* reason;
  };
  const Case cases[] = {
      {"packageCode", std::nullopt, "missing field `packageCode`"},
      {"requestId", Json(7), "invalid type for `requestId`, expected a string"},
      {"title", Json(nullptr), "invalid type for `title`, expected a string"},
      {"destination", Json(false), "invalid type for `destination`, expected a string or null"},
  };
  for (const auto& c : cases) {
    Json input = valid_input();
    if (c.value) {
      input[c.key] = *c.value;
    } else {
      input.erase(c.key);
    }
    auto result = decode_download_input(input);
    ASSERT_FALSE(result) << c.key;
    EXPECT_EQ(result.error(), c.reason);
  }
  EXPECT_FALSE(decode_download_input(Json::array()));
}

TEST(DownloadInput, FieldRulesCountBytesAndCheckUuidText) {
  struct Case {
    void (*change)(DownloadInput&);
    bool valid;
  };
  // Length limits are tested on both sides, such as 64 bytes accepted and 65 refused for
  // package_code. The malformed request_id still has 36 characters and four hyphens, but its first
  // group has 7 digits and its second 5, so checking length and hyphen count alone would let it
  // through.
  const Case cases[] = {
      {[](DownloadInput&) {}, true},
      {[](DownloadInput& i) { i.package_code = std::string(64, 'p'); }, true},
      {[](DownloadInput& i) { i.package_code = std::string(65, 'p'); }, false},
      {[](DownloadInput& i) { i.package_code.clear(); }, false},
      {[](DownloadInput& i) { i.package_id = "0F8FAD5B-D9CB-469F-A165-70867728950E"; }, true},
      {[](DownloadInput& i) { i.package_id = "{0f8fad5b-d9cb-469f-a165-70867728950e}"; }, false},
      {[](DownloadInput& i) { i.package_id = "0f8fad5bd9cb469fa16570867728950e"; }, false},
      {[](DownloadInput& i) { i.request_id = "0f8fad5-bd9cb-469f-a165-70867728950e"; }, false},
      {[](DownloadInput& i) { i.title = std::string(1024, 't'); }, true},
      // 342 three-byte characters: 1026 bytes, although only 342 characters.
      {[](DownloadInput& i) {
         // Three bytes each make 342 * 3 = 1026, over the 1024 accepted above; 341 characters
         // would be 1023 and fit.
         i.title.clear();
         for (int n = 0; n < 342; ++n) i.title += "\xE2\x82\xAC";
       },
       false},
      {[](DownloadInput& i) { i.version = std::string(128, 'v'); }, true},
      {[](DownloadInput& i) { i.version = std::string(129, 'v'); }, false},
      {[](DownloadInput& i) { i.version = " 1 "; }, true},  // used as received
  };
  for (size_t n = 0; n < std::size(cases); ++n) {
    // Rebuilt for each case so that one change cannot carry over into the next.
    DownloadInput input{"pack", kId, "T", std::nullopt, std::nullopt, "1", kId, std::nullopt};
    cases[n].change(input);
    auto status = check_download_input_fields(input);
    EXPECT_EQ(status.has_value(), cases[n].valid) << "case " << n;
    if (!cases[n].valid) {
      EXPECT_EQ(status.error(), new_native_error("validation_error",
                                                 "The selected content is invalid. Refresh the catalog and retry."));
    }
  }
}

}  // namespace
}  // namespace korvelin
