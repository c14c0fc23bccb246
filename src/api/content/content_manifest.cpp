#include "api/content/content_manifest.h"

#include <unordered_set>

#include "api/net/url_text.h"
#include "core/uuid.h"

namespace korvelin {
namespace {

bool is_lower_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool has_bytes(std::string_view text, std::size_t max) { return !text.empty() && text.size() <= max; }

bool release_fields_valid(const ContentUpdateRelease& release) {
  return is_uuid_text(release.release_id) && has_bytes(release.package_code, kMaxPackageCodeBytes) &&
         is_relative_route_path(release.route_path) && has_bytes(release.version, kMaxVersionBytes) &&
         is_lower_hex_digest(release.sha256) && release.size_bytes != 0;
}

}  // namespace

bool is_content_locale(std::string_view text) { return text == "en" || text == "ru" || text == "zh-CN"; }

bool is_relative_route_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxRoutePathBytes) return false;
  if (text.front() == '/' || text.front() == '\\') return false;
  if (text.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    const std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::optional<ContentUpdateRelease> read_content_update_release(const Json& value) {
  auto release_id = json_string_member(value, "releaseId");
  auto package_code = json_string_member(value, "packageCode");
  auto route_path = json_string_member(value, "routePath");
  auto version = json_string_member(value, "version");
  auto sha256 = json_string_member(value, "sha256");
  auto size_bytes = json_u64_member(value, "sizeBytes");
  if (!release_id || !package_code || !route_path || !version || !sha256 || !size_bytes) return std::nullopt;
  return ContentUpdateRelease{std::move(*release_id), std::move(*package_code), std::move(*route_path),
                              std::move(*version),    std::move(*sha256),       *size_bytes};
}

std::optional<ContentUpdateManifest> read_content_update_manifest(const Json& value) {
  auto target = json_string_member(value, "target");
  auto content_locale = json_string_member(value, "contentLocale");
  auto deployment_id = json_string_member(value, "deploymentId");
  auto generation = json_u64_member(value, "generation");
  auto activated_at = json_optional_string_member(value, "activatedAt");
  const Json* releases_member = json_member(value, "releases");
  auto releases =
      releases_member != nullptr ? json_array_of(*releases_member, read_content_update_release) : std::nullopt;
  if (!target || !content_locale || !deployment_id || !generation || !activated_at || !releases) return std::nullopt;
  return ContentUpdateManifest{std::move(*target),   std::move(*content_locale), std::move(*deployment_id),
                               *generation,          std::move(*activated_at),   std::move(*releases)};
}

std::optional<std::optional<ContentUpdateManifest>> read_optional_content_update_manifest(const Json* member) {
  if (member == nullptr || member->is_null()) return std::optional<ContentUpdateManifest>();
  auto manifest = read_content_update_manifest(*member);
  if (!manifest) return std::nullopt;
  return std::optional<ContentUpdateManifest>(std::move(*manifest));
}

OrderedJson content_update_release_json(const ContentUpdateRelease& release) {
  OrderedJson json = OrderedJson::object();
  json["releaseId"] = release.release_id;
  json["packageCode"] = release.package_code;
  json["routePath"] = release.route_path;
  json["version"] = release.version;
  json["sha256"] = release.sha256;
  json["sizeBytes"] = release.size_bytes;
  return json;
}

OrderedJson content_update_manifest_json(const ContentUpdateManifest& manifest) {
  OrderedJson json = OrderedJson::object();
  json["target"] = manifest.target;
  json["contentLocale"] = manifest.content_locale;
  json["deploymentId"] = manifest.deployment_id;
  json["generation"] = manifest.generation;
  json["activatedAt"] = manifest.activated_at ? OrderedJson(*manifest.activated_at) : OrderedJson(nullptr);
  OrderedJson releases = OrderedJson::array();
  for (const auto& release : manifest.releases) releases.push_back(content_update_release_json(release));
  json["releases"] = std::move(releases);
  return json;
}

std::string serialize_content_update_manifest(const ContentUpdateManifest& manifest) {
  return to_compact_json(content_update_manifest_json(manifest));
}

Status validate_content_update_manifest(const ContentUpdateManifest& manifest, std::string_view requested_locale) {
  const auto invalid = [] { return fail(ErrorCode::content_update_manifest_invalid, kContentUpdateManifestInvalidMessage); };
  if (manifest.target != "premium" && manifest.target != "free") return invalid();
  if (manifest.content_locale != requested_locale || !is_content_locale(manifest.content_locale)) return invalid();
  if (!is_uuid_text(manifest.deployment_id)) return invalid();
  if (manifest.generation == 0) return invalid();
  if (manifest.releases.empty() || manifest.releases.size() > kMaxManifestReleases) return invalid();
  std::unordered_set<std::string_view> release_ids, package_codes, route_paths;
  release_ids.reserve(manifest.releases.size());
  package_codes.reserve(manifest.releases.size());
  route_paths.reserve(manifest.releases.size());
  for (const auto& release : manifest.releases) {
    if (!release_fields_valid(release)) return invalid();
    if (!release_ids.insert(release.release_id).second) return invalid();
    if (!package_codes.insert(release.package_code).second) return invalid();
    if (!route_paths.insert(release.route_path).second) return invalid();
  }
  return {};
}

Result<std::string> content_update_url(std::string_view origin, std::string_view locale,
                                       const std::optional<std::string>& current_deployment_id) {
  if (!is_content_locale(locale)) return fail(ErrorCode::validation_error, kContentLocaleInvalidMessage);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string url = std::string(origin) + "/v2/distribution/content/update/" + std::string(locale);
  if (!parses_as_url(url)) return fail(ErrorCode::native_unavailable, kContentEndpointUnavailableMessage);
  if (!current_deployment_id) return url;
  if (!is_uuid_text(*current_deployment_id)) return fail(ErrorCode::content_update_state_invalid, kContentStateInvalidMessage);
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "currentDeploymentId=" + form_urlencode(*current_deployment_id);
  return url;
}

}  // namespace korvelin
