#pragma once

// The content update manifest: the server's statement of which deployment is
// current for one content locale, with its releases. It is read from the
// content update answer and from the "manifest" member of an exact-package
// grant item, and passes `validate_content_update_manifest` before anything
// of it is stored, shown or used for a download.
//
// Also here: the content locale set and the relative route path rule that
// the lane store shares, and the URL of the content update request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace korvelin {
inline constexpr std::string_view kContentUpdateManifestInvalidMessage =
    "Korvelin returned invalid content update information.";
inline constexpr std::string_view kContentLocaleInvalidMessage = "Content locale is invalid.";
inline constexpr std::string_view kContentEndpointUnavailableMessage = "Content updater endpoint is unavailable.";
inline constexpr std::string_view kContentStateInvalidMessage = "Local content update state is invalid.";

inline constexpr std::size_t kMaxManifestReleases = 10000;
inline constexpr std::size_t kMaxPackageCodeBytes = 64;
inline constexpr std::size_t kMaxVersionBytes = 128;
inline constexpr std::size_t kMaxRoutePathBytes = 512;

struct ContentUpdateRelease {
  std::string release_id;    // UUID text
  std::string package_code;  // 1 to 64 bytes
  std::string route_path;    // a relative route path
  std::string version;       // 1 to 128 bytes
  std::string sha256;        // 64 lowercase hex digits
  uint64_t size_bytes = 0;   // never 0
  bool operator==(const ContentUpdateRelease&) const = default;
};

struct ContentUpdateManifest {
  std::string target;          // "premium" or "free"
  std::string content_locale;  // the locale that was asked for
  std::string deployment_id;   // UUID text
  uint64_t generation = 0;     // never 0
  std::optional<std::string> activated_at;  // carried through, never parsed
  std::vector<ContentUpdateRelease> releases;  // 1 to 10000
  bool operator==(const ContentUpdateManifest&) const = default;
};

// Exactly "en", "ru" or "zh-CN", byte for byte.
bool is_content_locale(std::string_view text);

// 1 to 512 bytes, no leading "/" or "\", no "\" anywhere, and every piece
// between slashes non-empty and neither "." nor "..".
bool is_relative_route_path(std::string_view text);

// Reads the JSON form of a manifest. Unknown keys are ignored; a missing
// required member, a wrongly typed value or an integer outside 0..2^64-1
// answers nullopt. Nothing is validated beyond the form.
std::optional<ContentUpdateManifest> read_content_update_manifest(const Json& value);
// One release object in the same form (also the lane file's releases).
std::optional<ContentUpdateRelease> read_content_update_release(const Json& value);

// An optional manifest member, as the grant item carries it: a missing member
// (null pointer) or JSON null is no manifest; anything else must read as a
// manifest. The outer nullopt means the member could not be read.
std::optional<std::optional<ContentUpdateManifest>> read_optional_content_update_manifest(const Json* member);

// The written form: "target", "contentLocale", "deploymentId", "generation",
// "activatedAt" (null when none), "releases"; each release "releaseId",
// "packageCode", "routePath", "version", "sha256", "sizeBytes". Compact.
OrderedJson content_update_release_json(const ContentUpdateRelease& release);
OrderedJson content_update_manifest_json(const ContentUpdateManifest& manifest);
std::string serialize_content_update_manifest(const ContentUpdateManifest& manifest);

// Every rule of the manifest, against the locale that was asked for. Every
// failure is the same error, content_update_manifest_invalid, without
// technical text. Linear in the manifest's size.
Status validate_content_update_manifest(const ContentUpdateManifest& manifest, std::string_view requested_locale);

// The absolute URL of the content update request for `locale`, with the
// current deployment id, when there is one, as the one query pair
// "currentDeploymentId". Trailing slashes of the origin are dropped.
Result<std::string> content_update_url(std::string_view origin, std::string_view locale,
                                       const std::optional<std::string>& current_deployment_id);

}  // namespace korvelin
