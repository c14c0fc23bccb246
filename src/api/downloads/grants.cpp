#include "api/downloads/grants.h"

#include "api/net/api_endpoint.h"
#include "api/net/json_limited.h"

namespace korvelin {
namespace {

std::optional<ExactGrantItem> read_item(const Json& value) {
  auto code = json_string_member(value, "packageCode");
  auto state = json_string_member(value, "state");
  if (!code || !state) return std::nullopt;
  auto manifest = read_optional_content_update_manifest(json_member(value, "manifest"));
  if (!manifest) return std::nullopt;
  return ExactGrantItem{std::move(*code), std::move(*state), std::move(*manifest)};
}

}  // namespace

std::optional<std::vector<ExactGrantItem>> read_exact_grant_response(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const Json* items = json_member(body, "items");
  if (items == nullptr) return std::nullopt;
  return json_array_of(*items, read_item);
}

Result<ExactGrant> map_exact_grant_state(const std::vector<ExactGrantItem>& items, const DownloadInput& input,
                                         std::string_view content_locale) {
  const ExactGrantItem* item = nullptr;
  for (const auto& candidate : items) {
    if (candidate.package_code == input.package_code) {
      item = &candidate;
      break;
    }
  }
  if (!item) return fail(ErrorCode::exact_package_access_denied, "This package is not authorized.");
  struct Refusal {
    std::string_view state;
    ErrorCode code;
    std::string_view message;
  };
  static constexpr Refusal kRefusals[] = {
      {"revoked", ErrorCode::exact_package_grant_revoked, "The package grant was revoked."},
      {"expired", ErrorCode::exact_package_grant_expired, "The package grant expired."},
      {"unavailable", ErrorCode::exact_package_unavailable, "This package is unavailable in the selected language."},
  };
  for (const auto& refusal : kRefusals) {
    if (item->state == refusal.state) return fail(refusal.code, refusal.message);
  }
  if (item->state != "granted") return fail(ErrorCode::content_update_manifest_invalid, "Invalid grant selection.");
  if (!item->manifest) return fail(ErrorCode::content_update_manifest_invalid, "Missing grant membership.");
  const ContentUpdateManifest& manifest = *item->manifest;
  KORVELIN_TRY(validate_content_update_manifest(manifest, content_locale));
  if (manifest.target != "premium" || manifest.releases.size() != 1) {
    return fail(ErrorCode::content_update_manifest_invalid, "Invalid exact package membership.");
  }
  const ContentUpdateRelease& release = manifest.releases.front();
  if (release.package_code != input.package_code || release.release_id != input.package_id ||
      release.version != input.version) {
    return fail(ErrorCode::exact_package_access_denied,
                "The selected exact package is no longer authorized. Refresh the catalog.");
  }
  return ExactGrant{manifest, release};
}

Result<std::vector<ExactGrantItem>> fetch_exact_grants(const HttpClient& api, std::string_view api_base,
                                                       std::string_view content_locale, const std::string& token,
                                                       std::stop_token stop) {
  const std::string path = std::string(kExactGrantsPath) + std::string(content_locale);
  const ApiEndpoint endpoint{std::string(api_base), api, token};
  const Json body = KORVELIN_TRY(api_json(endpoint, {.path = path, .label = kExactGrantsLabel}, stop));
  auto items = read_exact_grant_response(body);
  if (!items) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  return std::move(*items);
}

}  // namespace korvelin
