#include "api/content/content_manifest.h"

#include <unordered_set>

#include "api/content/content_json.h"
#include "api/net/url_text.h"
#include "core/uuid.h"

namespace korvelin {
namespace {

namespace cj = content_json;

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
  if (!value.is_object()) return std::nullopt;
  ContentUpdateRelease release;
  const bool ok = cj::required_text(value, "releaseId", release.release_id) &&
                  cj::required_text(value, "packageCode", release.package_code) &&
                  cj::required_text(value, "routePath", release.route_path) &&
                  cj::required_text(value, "version", release.version) &&
                  cj::required_text(value, "sha256", release.sha256) &&
                  cj::required_u64(value, "sizeBytes", release.size_bytes);
  if (!ok) return std::nullopt;
  return release;
}

std::optional<ContentUpdateManifest> read_content_update_manifest(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ContentUpdateManifest manifest;
  const bool ok = cj::required_text(value, "target", manifest.target) &&
                  cj::required_text(value, "contentLocale", manifest.content_locale) &&
                  cj::required_text(value, "deploymentId", manifest.deployment_id) &&
                  cj::required_u64(value, "generation", manifest.generation) &&
                  cj::optional_text(value, "activatedAt", manifest.activated_at);
  if (!ok) return std::nullopt;
  const Json* releases = cj::find(value, "releases");
  if (releases == nullptr || !releases->is_array()) return std::nullopt;
  manifest.releases.reserve(releases->size());
  for (const Json& item : *releases) {
    auto release = read_content_update_release(item);
    if (!release) return std::nullopt;
    manifest.releases.push_back(std::move(*release));
  }
  return manifest;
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
