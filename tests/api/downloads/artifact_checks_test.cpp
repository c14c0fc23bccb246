/*
 * Checks the steps that guard a download: the artifact address, the response headers, the byte
 * count and digest of the body, and the free space in the destination folder. Address and headers
 * are tested with tables in which a case departs from a good value in one respect. The later tests
 * feed bytes to a verifier and compare free space at the exact limit and one byte past it. The
 * last test repeats the space check on a small mounted file system.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "api/downloads/artifact_checks.h"
#include "core/base64.h"
#include "core/sha256.h"
#include "support/file_obstacles.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

constexpr const char* kOrigin = "https://api.korvelin.test";
constexpr const char* kArtifact = "https://api.korvelin.test/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact";

// One error stands for a bad address, bad headers and a size out of bounds. Tests compare it
// whole, so a change to the message must be made here too.
NativeError invalid_info() {
  return new_native_error("invalid_response", "Korvelin returned invalid download information. Retry the download.");
}

TEST(DownloadAddress, OnlyThisApisArtifactRoute) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const std::string route = "/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact";
  // The accepted variants are equal once the URL is parsed: host case, the default port, and
  // "/v2/x/../distribution", which resolves to "/v2/distribution". Digits of the UUID may be in
  // either case, but the rest of the path may not. An empty query or fragment is refused, as are a
  // trailing or doubled slash. The broken ids have a last group of 11 or 13 digits, a hyphen one
  // place late, or a "g".
  const Case cases[] = {
      {kArtifact, true},
      {"https://API.Korvelin.TEST" + route, true},
      {"https://api.korvelin.test:443" + route, true},
      {"https://api.korvelin.test/v2/distribution/downloads/0F8FAD5B-D9CB-469F-A165-70867728950E/artifact", true},
      {"https://api.korvelin.test/v2/x/../distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact", true},
      {"https://api.korvelin.test:8443" + route, false},
      {"https://other.korvelin.test" + route, false},
      {"http://api.korvelin.test" + route, false},
      {"https://user@api.korvelin.test" + route, false},
      {"https://user:pw@api.korvelin.test" + route, false},
      {std::string(kArtifact) + "?", false},
      {std::string(kArtifact) + "#", false},
      {std::string(kArtifact) + "/", false},
      {"https://api.korvelin.test/v2/distribution//downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact", false},
      {"https://api.korvelin.test/V2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact", false},
      {"https://api.korvelin.test/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950/artifact", false},
      {"https://api.korvelin.test/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950ee/artifact", false},
      {"https://api.korvelin.test/v2/distribution/downloads/0f8fad5bd-9cb-469f-a165-70867728950e/artifact", false},
      {"https://api.korvelin.test/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950g/artifact", false},
      {"/v2/distribution/downloads/0f8fad5b-d9cb-469f-a165-70867728950e/artifact", false},
      {"not a url", false},
  };
  for (const auto& c : cases) {
    auto result = validate_download_url(c.url, kOrigin, false);
    EXPECT_EQ(result.has_value(), c.accepted) << c.url;
    // The error may be read only when there is no value; an address accepted by mistake is already
    // reported by the line above.
    if (!c.accepted && !result) {
      EXPECT_EQ(result.error(), invalid_info());
    }
  }
  // With the last argument true, plain http passes if the origin is http as well.
  EXPECT_TRUE(validate_download_url("http://api.korvelin.test" + route, "http://api.korvelin.test", true));
  // An origin that cannot be parsed refuses even a good address.
  EXPECT_FALSE(validate_download_url(kArtifact, "::", false));
  // The result is the parsed form, with the host in lower case and the default port dropped, not
  // the text that came in.
  EXPECT_EQ(url_text(*validate_download_url("https://API.korvelin.test:443" + route, kOrigin, false)),
            std::string(kOrigin) + route);
}

// The baseline that the table below alters one header at a time. The size and Content-Length
// agree, and the digest is valid in form without belonging to any body here.
HttpHeaders good_headers() {
  return {{"Content-Disposition", "attachment; filename=\"waypoints.json\""},
          {"X-Korvelin-Delivered-Size", "42"},
          {"Content-Length", "42"},
          {"X-Korvelin-Delivered-Sha256", std::string(64, 'a')}};
}

TEST(ArtifactHeaders, OneBrokenRuleEach) {
  struct Case {
    const char* name;
    const char* header;
    std::optional<std::string> value;  // none: removed
    bool accepted;
  };
  // Content-Length may be absent, but if present it must equal the delivered size, and an empty
  // one does not count as absent. The delivered size is stricter: "+42" passes for the former and
  // fails for the latter. 18446744073709551616 is 2 to the 64th, one more than 64 bits can hold.
  const Case cases[] = {
      {"all good", "", std::nullopt, true},
      {"no content-length", "Content-Length", std::nullopt, true},
      {"content-length with a plus sign", "Content-Length", "+42", true},
      {"upper-case digest", "X-Korvelin-Delivered-Sha256", std::string(64, 'A'), true},
      {"size with leading zeros", "X-Korvelin-Delivered-Size", "00042", true},
      {"no disposition", "Content-Disposition", std::nullopt, false},
      {"file name without quotes", "Content-Disposition", "attachment; filename=waypoints.json", false},
      {"capitalised first word", "Content-Disposition", "Attachment; filename=\"waypoints.json\"", false},
      {"an extra parameter", "Content-Disposition", "attachment; filename=\"waypoints.json\"; size=1", false},
      {"no size", "X-Korvelin-Delivered-Size", std::nullopt, false},
      {"size zero", "X-Korvelin-Delivered-Size", "0", false},
      {"size with a sign", "X-Korvelin-Delivered-Size", "+42", false},
      {"size with a space", "X-Korvelin-Delivered-Size", "4 2", false},
      {"size overflowing 64 bits", "X-Korvelin-Delivered-Size", "18446744073709551616", false},
      {"content-length differs", "Content-Length", "41", false},
      {"content-length empty", "Content-Length", "", false},
      {"no digest", "X-Korvelin-Delivered-Sha256", std::nullopt, false},
      {"empty digest", "X-Korvelin-Delivered-Sha256", "", false},
      {"short digest", "X-Korvelin-Delivered-Sha256", std::string(63, 'a'), false},
      {"digest not hexadecimal", "X-Korvelin-Delivered-Sha256", std::string(63, 'a') + "g", false},
      {"a value outside visible ASCII", "X-Korvelin-Delivered-Sha256", std::string(63, 'a') + "\xC3", false},
  };
  for (const auto& c : cases) {
    HttpHeaders headers;
    for (auto header : good_headers()) {
      // The "all good" case has an empty name, which matches no header, so nothing is removed
      // although its value is none.
      if (header.name == c.header) {
        if (!c.value) continue;
        header.value = *c.value;
      }
      headers.push_back(header);
    }
    auto result = check_artifact_headers(headers);
    EXPECT_EQ(result.has_value(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), invalid_info()) << c.name;
    }
  }
  // The first of a repeated header counts.
  auto repeated = good_headers();
  // Taking this one instead would give 7, which also disagrees with the Content-Length of 42.
  repeated.push_back({"x-korvelin-delivered-size", "7"});
  auto first = check_artifact_headers(repeated);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->delivered_size(), 42u);
}

TEST(ArtifactHeaders, SizeBoundsOfTheVerifier) {
  const std::string digest(64, 'f');
  // The upper bound, 256 MiB, is itself allowed; one byte more is refused, and so is an empty
  // artifact.
  EXPECT_TRUE(new_artifact_verifier(digest, 268435456));
  EXPECT_EQ(new_artifact_verifier(digest, 268435457).error(), invalid_info());
  EXPECT_EQ(new_artifact_verifier(digest, 0).error(), invalid_info());
}

TEST(ArtifactDigest, CountAndDigestMustBothMatch) {
  const std::string body = "waypoint bytes";
  const auto bytes = korvelin::as_bytes(std::string_view(body));
  const NativeError integrity = new_native_error(
      "download_integrity_failed", "The content failed verification. The previous waypoint file was kept. Retry the download.");
  // The digest is announced in upper case to show that letter case does not matter when it is
  // compared.
  std::string upper = sha256_hex(body);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    auto expectation = new_artifact_verifier(upper, body.size());
    ASSERT_TRUE(expectation);
    // Fed as 5 and then 9 of the 14 bytes, since the result must not depend on how the body is
    // split.
    ASSERT_TRUE(expectation->feed(bytes.first(5)));
    ASSERT_TRUE(expectation->feed(bytes.subspan(5)));
    // Verification takes the verifier by move, so no more bytes can be fed to it afterwards.
    EXPECT_TRUE(verify_artifact_digest(std::move(*expectation)));
  }
  {
    // One byte short, although those bytes hash to the announced digest.
    const std::string short_body = body.substr(0, body.size() - 1);
    // 13 bytes with their own correct digest, but 14 announced: the digest alone must not be
    // enough.
    auto expectation = new_artifact_verifier(sha256_hex(short_body), body.size());
    ASSERT_TRUE(expectation);
    ASSERT_TRUE(expectation->feed(korvelin::as_bytes(std::string_view(short_body))));
    EXPECT_EQ(verify_artifact_digest(std::move(*expectation)).error(), integrity);
  }
  {
    auto expectation = new_artifact_verifier(std::string(64, '0'), body.size());
    ASSERT_TRUE(expectation);
    ASSERT_TRUE(expectation->feed(bytes));
    EXPECT_FALSE(expectation->feed(bytes.first(1)));  // more than announced adds nothing
    // The refused byte leaves the count at 14. The count is therefore right, and the failure below
    // comes from the digest.
    EXPECT_EQ(expectation->received(), body.size());
    EXPECT_EQ(verify_artifact_digest(std::move(*expectation)).error(), integrity);
  }
}

TEST(FreeSpace, ExactMarginPassesOneByteShortFails) {
  const NativeError disk = new_native_error("disk_space",
                                            "There is not enough free space. Free some disk space or choose another folder.");
  // The margin is 1 MiB on top of the file: 512 bytes need 1049088 free, and 1049087 is too
  // little.
  EXPECT_TRUE(free_space_verdict(Result<uint64_t>(512 + 1048576), 512));
  EXPECT_EQ(free_space_verdict(Result<uint64_t>(512 + 1048575), 512).error(), disk);
  // Adding the margin to this size would wrap round to 1048565, which would seem to fit. Held at
  // the 64-bit maximum instead, the need is one byte more than is free here and exactly met on the
  // next line.
  EXPECT_EQ(free_space_verdict(Result<uint64_t>(UINT64_MAX - 1), UINT64_MAX - 10).error(), disk);  // saturates
  EXPECT_TRUE(free_space_verdict(Result<uint64_t>(UINT64_MAX), UINT64_MAX - 10));
  // Failing to learn the free space has its own code, so it is not mistaken for a full disk.
  EXPECT_EQ(free_space_verdict(Result<uint64_t>(std::unexpected(NativeError{})), 1).error().code,
            "download_storage_unavailable");
}

TEST(FreeSpace, ASmallRealFileSystemIsAskedThroughTheFolder) {
  testing::TempDir dir;
  const std::string folder = dir.join("small");
  std::filesystem::create_directories(folder);
  // The callback reports through its return value: 0 for success, 1 to 4 for the step that failed,
  // or the code that leads to a skip.
  const int code = testing::run_with_private_mounts([&] {
    // The mount must come before the folder is prepared, or the prepared folder would refer to the
    // file system underneath.
    if (!testing::mount_small_tmpfs(folder, 4 * 1048576)) return testing::kObstacleUnavailable;
    auto prepared = prepare_destination_folder(folder);
    if (!prepared) return 1;
    auto available = prepared_folder_available_bytes(*prepared);
    // No more than 4 MiB free shows that the mounted file system was asked and not the one holding
    // the temporary folder.
    if (!available || *available > 4 * 1048576) return 2;
    if (!check_free_space(*prepared, *available - 1048576)) return 3;  // exactly the margin left
    // If 4194304 bytes are free, the call above asks for 3145728 and passes; this one asks for
    // 3145729 and must fail for lack of space.
    auto short_by_one = check_free_space(*prepared, *available - 1048576 + 1);
    if (short_by_one || short_by_one.error().code != "disk_space") return 4;
    return 0;
  });
  // Not being able to mount says nothing about the free space check, so the test is skipped rather
  // than failed.
  if (code == testing::kObstacleUnavailable) GTEST_SKIP() << "no private mounts here";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace korvelin
