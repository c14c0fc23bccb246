#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "api/content/content_manifest.h"

namespace korvelin {
namespace {

// A release whose texts are all derived from `n`, so that many of them stay distinct.
ContentUpdateRelease release_number(std::size_t n) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012zx", n);
  return {id, "pkg-" + std::to_string(n), "maps/region-" + std::to_string(n) + "/waypoints.json", "1.0." +
          std::to_string(n), std::string(64, 'a'), 1000 + n};
}

ContentUpdateManifest good_manifest(std::size_t releases = 2) {
  ContentUpdateManifest manifest{"premium", "en", "3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b", 7, std::nullopt, {}};
  for (std::size_t i = 0; i < releases; ++i) manifest.releases.push_back(release_number(i));
  return manifest;
}

bool valid(const ContentUpdateManifest& manifest, std::string_view locale = "en") {
  auto status = validate_content_update_manifest(manifest, locale);
  if (!status) {
    EXPECT_EQ(status.error().code, "content_update_manifest_invalid");
    EXPECT_EQ(status.error().message, "Korvelin returned invalid content update information.");
    EXPECT_FALSE(status.error().technical.has_value());
  }
  return status.has_value();
}

TEST(ContentManifestValidation, EveryRuleBrokenAloneIsRefusedAndItsBoundaryAccepted) {
  using Edit = std::function<void(ContentUpdateManifest&)>;
  struct Case {
    const char* what;
    Edit edit;
    bool accepted;
  };
  auto r0 = [](ContentUpdateManifest& m) -> ContentUpdateRelease& { return m.releases[0]; };
  const Case cases[] = {
      {"free target", [](auto& m) { m.target = "free"; }, true},
      {"target in capitals", [](auto& m) { m.target = "Premium"; }, false},
      {"other target", [](auto& m) { m.target = "basic"; }, false},
      {"locale other than asked", [](auto& m) { m.content_locale = "ru"; }, false},
      {"deployment id upper case", [](auto& m) { m.deployment_id = "3F2B8C1E-9A4D-4E2F-8B6A-1C2D3E4F5A6B"; }, true},
      {"deployment id hyphen moved", [](auto& m) { m.deployment_id = "3f2b8c1e9-a4d-4e2f-8b6a-1c2d3e4f5a6b"; }, false},
      {"deployment id in braces", [](auto& m) { m.deployment_id = "{3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6}"; }, false},
      {"deployment id 35 chars", [](auto& m) { m.deployment_id.pop_back(); }, false},
      {"generation 0", [](auto& m) { m.generation = 0; }, false},
      {"generation max", [](auto& m) { m.generation = std::numeric_limits<uint64_t>::max(); }, true},
      {"no releases", [](auto& m) { m.releases.clear(); }, false},
      {"activatedAt any text", [](auto& m) { m.activated_at = "not a date"; }, true},
      {"release id not uuid", [&](auto& m) { r0(m).release_id = "release-1"; }, false},
      {"package code empty", [&](auto& m) { r0(m).package_code = ""; }, false},
      {"package code 64 bytes", [&](auto& m) { r0(m).package_code = std::string(64, 'p'); }, true},
      {"package code 65 bytes", [&](auto& m) { r0(m).package_code = std::string(65, 'p'); }, false},
      {"package code 64 chars 65 bytes", [&](auto& m) { r0(m).package_code = std::string(62, 'p') + "\xC3\xA9"; }, true},
      {"package code 63 chars 65 bytes", [&](auto& m) { r0(m).package_code = std::string(63, 'p') + "\xC3\xA9"; }, false},
      {"version empty", [&](auto& m) { r0(m).version = ""; }, false},
      {"version 128 bytes", [&](auto& m) { r0(m).version = std::string(128, 'v'); }, true},
      {"version 129 bytes", [&](auto& m) { r0(m).version = std::string(129, 'v'); }, false},
      {"sha256 upper case letter", [&](auto& m) { r0(m).sha256[10] = 'A'; }, false},
      {"sha256 63 chars", [&](auto& m) { r0(m).sha256.pop_back(); }, false},
      {"sha256 65 chars", [&](auto& m) { r0(m).sha256 += "a"; }, false},
      {"sha256 not hex", [&](auto& m) { r0(m).sha256[0] = 'g'; }, false},
      {"size 0", [&](auto& m) { r0(m).size_bytes = 0; }, false},
      {"route path absolute", [&](auto& m) { r0(m).route_path = "/maps/a.json"; }, false},
      {"route path 512 bytes", [&](auto& m) { r0(m).route_path = std::string(512, 'r'); }, true},
      {"route path 513 bytes", [&](auto& m) { r0(m).route_path = std::string(513, 'r'); }, false},
      {"route path trailing slash", [&](auto& m) { r0(m).route_path = "maps/"; }, false},
      {"duplicate release id", [](auto& m) { m.releases[1].release_id = m.releases[0].release_id; }, false},
      {"release ids differing in case", [](auto& m) {
         m.releases[0].release_id = "0000000a-0000-4000-8000-000000000000";
         m.releases[1].release_id = "0000000A-0000-4000-8000-000000000000";
       }, true},
      {"duplicate package code", [](auto& m) { m.releases[1].package_code = m.releases[0].package_code; }, false},
      {"duplicate route path", [](auto& m) { m.releases[1].route_path = m.releases[0].route_path; }, false},
      {"package code equal to another route path", [](auto& m) { m.releases[1].package_code = m.releases[0].route_path.substr(0, 20); }, true},
      {"same version, digest and size", [](auto& m) {
         m.releases[1].version = m.releases[0].version;
         m.releases[1].sha256 = m.releases[0].sha256;
         m.releases[1].size_bytes = m.releases[0].size_bytes;
       }, true},
  };
  for (const auto& c : cases) {
    auto manifest = good_manifest();
    c.edit(manifest);
    EXPECT_EQ(valid(manifest), c.accepted) << c.what;
  }
}

TEST(ContentManifestValidation, LocaleMustBeOneOfTheThreeEvenWhenItIsWhatWasAsked) {
  auto manifest = good_manifest();
  for (const char* locale : {"en", "ru", "zh-CN"}) {
    manifest.content_locale = locale;
    EXPECT_TRUE(valid(manifest, locale)) << locale;
  }
  for (const char* locale : {"EN", "zh-cn", "de", ""}) {
    manifest.content_locale = locale;
    EXPECT_FALSE(valid(manifest, locale)) << locale;
  }
}

TEST(ContentManifestValidation, TenThousandReleasesPassAndOneMoreFails) {
  auto manifest = good_manifest(10000);
  EXPECT_TRUE(valid(manifest));
  manifest.releases.push_back(release_number(10000));
  EXPECT_FALSE(valid(manifest));
  // A duplicate found only at the end of a long list.
  auto late = good_manifest(10000);
  late.releases.back().route_path = late.releases.front().route_path;
  EXPECT_FALSE(valid(late));
}

TEST(RelativeRoutePath, PiecesAndSlashes) {
  for (const char* ok : {"a", "maps/en/waypoints.json", "a/b/c", "C:/x", "with space/x", "...", "a/.b"}) {
    EXPECT_TRUE(is_relative_route_path(ok)) << ok;
  }
  for (const char* bad : {"", "/a", "\\a", "a\\b", "a//b", "a/", "./a", "a/./b", "a/..", "..", "."}) {
    EXPECT_FALSE(is_relative_route_path(bad)) << bad;
  }
}

TEST(ContentManifestJson, ReadsTheWireFormAndWritesItBackInKeyOrder) {
  const std::string text =
      R"({"releases":[{"sizeBytes":12,"sha256":")" + std::string(64, 'b') +
      R"(","version":"2.1","routePath":"maps/a.json","packageCode":"alpha","releaseId":"11111111-2222-4333-8444-555555555555","extra":1}],)"
      R"("generation":18446744073709551615,"deploymentId":"3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b","contentLocale":"ru","target":"free","unknown":[1]})";
  auto manifest = read_content_update_manifest(parse_json_strict(text).value());
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->generation, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(manifest->activated_at.has_value());
  EXPECT_TRUE(validate_content_update_manifest(*manifest, "ru").has_value());
  const std::string written = serialize_content_update_manifest(*manifest);
  EXPECT_EQ(written,
            R"({"target":"free","contentLocale":"ru","deploymentId":"3f2b8c1e-9a4d-4e2f-8b6a-1c2d3e4f5a6b",)"
            R"("generation":18446744073709551615,"activatedAt":null,"releases":[{"releaseId":"11111111-2222-4333-8444-555555555555",)"
            R"("packageCode":"alpha","routePath":"maps/a.json","version":"2.1","sha256":")" + std::string(64, 'b') +
                R"(","sizeBytes":12}]})");
  EXPECT_EQ(read_content_update_manifest(parse_json_strict(written).value()), manifest);
}

TEST(ContentManifestJson, RefusesMissingMembersWrongTypesAndOutOfRangeNumbers) {
  const Json good = content_update_manifest_json(good_manifest(1));
  ASSERT_TRUE(read_content_update_manifest(good).has_value());
  struct Case {
    const char* what;
    std::function<void(Json&)> edit;
    bool read;
  };
  const Case cases[] = {
      {"activatedAt text", [](Json& j) { j["activatedAt"] = "2026-01-01"; }, true},
      {"activatedAt absent", [](Json& j) { j.erase("activatedAt"); }, true},
      {"activatedAt number", [](Json& j) { j["activatedAt"] = 5; }, false},
      {"target missing", [](Json& j) { j.erase("target"); }, false},
      {"target null", [](Json& j) { j["target"] = nullptr; }, false},
      {"generation negative", [](Json& j) { j["generation"] = -1; }, false},
      {"generation fraction", [](Json& j) { j["generation"] = 1.5; }, false},
      {"generation text", [](Json& j) { j["generation"] = "7"; }, false},
      {"generation 0 reads", [](Json& j) { j["generation"] = 0; }, true},
      {"releases object", [](Json& j) { j["releases"] = Json::object(); }, false},
      {"releases missing", [](Json& j) { j.erase("releases"); }, false},
      {"release not object", [](Json& j) { j["releases"][0] = "x"; }, false},
      {"release size missing", [](Json& j) { j["releases"][0].erase("sizeBytes"); }, false},
      {"release size negative", [](Json& j) { j["releases"][0]["sizeBytes"] = -3; }, false},
      {"release id number", [](Json& j) { j["releases"][0]["releaseId"] = 1; }, false},
  };
  for (const auto& c : cases) {
    Json json = good;
    c.edit(json);
    EXPECT_EQ(read_content_update_manifest(json).has_value(), c.read) << c.what;
  }
  // A key given twice never reaches the reader: the strict parser refuses it.
  EXPECT_FALSE(parse_json_strict(R"({"target":"free","target":"premium"})").has_value());
  // A number past 2^64-1 is not an integer of the range.
  Json huge = parse_json_strict(R"({"generation":18446744073709551616})").value();
  Json with_huge = good;
  with_huge["generation"] = huge["generation"];
  EXPECT_FALSE(read_content_update_manifest(with_huge).has_value());
}

TEST(ContentManifestJson, OptionalMemberReadsNullAndMissingAsNoManifest) {
  const Json manifest = content_update_manifest_json(good_manifest(1));
  const Json null_value = nullptr;
  const Json not_manifest = Json::array();
  auto missing = read_optional_content_update_manifest(nullptr);
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  auto from_null = read_optional_content_update_manifest(&null_value);
  ASSERT_TRUE(from_null.has_value());
  EXPECT_FALSE(from_null->has_value());
  auto present = read_optional_content_update_manifest(&manifest);
  ASSERT_TRUE(present.has_value() && present->has_value());
  EXPECT_EQ(**present, good_manifest(1));
  EXPECT_FALSE(read_optional_content_update_manifest(&not_manifest).has_value());
}

TEST(ContentUpdateUrl, BuildsThePathAndTheOneQueryPair) {
  EXPECT_EQ(content_update_url("https://api.korvelin.test//", "zh-CN", std::nullopt).value(),
            "https://api.korvelin.test/v2/distribution/content/update/zh-CN");
  EXPECT_EQ(content_update_url("https://api.korvelin.test", "en", "3F2B8C1E-9a4d-4e2f-8b6a-1c2d3e4f5a6b").value(),
            "https://api.korvelin.test/v2/distribution/content/update/en?currentDeploymentId=3F2B8C1E-9a4d-4e2f-8b6a-1c2d3e4f5a6b");
  auto locale = content_update_url("not a url", "EN", std::nullopt);
  ASSERT_FALSE(locale.has_value());
  EXPECT_EQ(locale.error(), new_native_error("validation_error", "Content locale is invalid."));
  auto endpoint = content_update_url("not a url", "en", std::nullopt);
  ASSERT_FALSE(endpoint.has_value());
  EXPECT_EQ(endpoint.error(), new_native_error("native_unavailable", "Content updater endpoint is unavailable."));
  auto state = content_update_url("https://api.korvelin.test", "ru", std::string("not-a-uuid"));
  ASSERT_FALSE(state.has_value());
  EXPECT_EQ(state.error(), new_native_error("content_update_state_invalid", "Local content update state is invalid."));
}

}  // namespace
}  // namespace korvelin
