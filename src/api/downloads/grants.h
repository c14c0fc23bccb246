#pragma once

// Exact-package grants: when a package is not in the account's content
// lane, the server may still grant exactly that package. This reads the
// grants answer of one content locale and decides whether the requested
// package may be downloaded, and under which manifest and release.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/content/content_manifest.h"
#include "api/downloads/download_input.h"
#include "api/net/http_client.h"
#include "core/error.h"
#include "core/json.h"

namespace korvelin {

struct ExactGrantItem {
  std::string package_code;
  std::string state;
  std::optional<ContentUpdateManifest> manifest;  // JSON null and a missing member both read as none
  bool operator==(const ExactGrantItem&) const = default;
};

// What a granted package is downloaded under: copies of the item's manifest
// and of its one release.
struct ExactGrant {
  ContentUpdateManifest manifest;
  ContentUpdateRelease release;
  bool operator==(const ExactGrant&) const = default;
};

inline constexpr std::string_view kExactGrantsPath = "/v2/distribution/content/grants/";
inline constexpr std::string_view kExactGrantsLabel = "exact_grants";

// The items of an `ExactGrantResponse` {"items": [...]} in answer order:
// each item needs "packageCode" and "state" texts and may carry "manifest"
// (a manifest or null); other keys are ignored. Any breach, a manifest that
// does not read among them, fails the whole answer (none).
std::optional<std::vector<ExactGrantItem>> read_exact_grant_response(const Json& body);

// The decision for the request: the first item of its packageCode decides
// by its state; a granted one must carry a valid "premium" manifest of
// exactly one release that matches the request's packageCode, packageId and
// version byte for byte. Pure; nothing is stored.
Result<ExactGrant> map_exact_grant_state(const std::vector<ExactGrantItem>& items, const DownloadInput& input,
                                         std::string_view content_locale);

// GET `api_base` + "/v2/distribution/content/grants/" + locale with the
// Bearer token only (no device proof, no body), read within 16 MiB. Errors:
// the transport and API error model with the label "exact_grants",
// invalid_response for an answer above the limit, network_error for an
// interrupted body, malformed_response for one that is not the expected JSON.
Result<std::vector<ExactGrantItem>> fetch_exact_grants(const HttpClient& api, std::string_view api_base,
                                                       std::string_view content_locale, const std::string& token,
                                                       std::stop_token stop = {});

}  // namespace korvelin
