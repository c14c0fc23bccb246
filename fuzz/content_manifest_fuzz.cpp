// Content update manifests from the server: whatever reads as a manifest
// writes back and reads again to the same value, and the validator never
// accepts a manifest that breaks one of its rules (checked here again,
// independently, for every manifest it accepts).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "api/content/content_manifest.h"
#include "core/json.h"
#include "core/uuid.h"

namespace {

using namespace korvelin;

// Sixty-four digits are the 32 bytes of a SHA-256. Capital A to F are refused, so one digest has
// only one accepted spelling.
bool lower_hex_64(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Walks the path piece by piece between slashes. A trailing slash is caught by the last step: for
// "a/b/" start becomes 4, the path's length, and the piece cut there is empty. "a//b" fails the
// same way in the middle.
bool route_ok(const std::string& path) {
  if (path.empty() || path.size() > 512 || path[0] == '/' || path.find('\\') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string piece = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// Every rule, written out plainly.
bool obeys_every_rule(const ContentUpdateManifest& m, std::string_view locale) {
  if (m.target != "premium" && m.target != "free") return false;
  // Matching the asked locale is not enough: a manifest for "de" checked against "de" still fails,
  // because the locale must also be one of the three.
  if (m.content_locale != locale || (locale != "en" && locale != "ru" && locale != "zh-CN")) return false;
  if (!is_uuid_text(m.deployment_id) || m.generation == 0) return false;
  if (m.releases.empty() || m.releases.size() > 10000) return false;
  std::set<std::string> ids, codes, routes;
  for (const auto& r : m.releases) {
    if (!is_uuid_text(r.release_id) || r.package_code.empty() || r.package_code.size() > 64) return false;
    if (!route_ok(r.route_path) || r.version.empty() || r.version.size() > 128) return false;
    if (!lower_hex_64(r.sha256) || r.size_bytes == 0) return false;
    // insert answers false in its second member for a value already present, so a repeated id,
    // code or route refuses the manifest even when the other two differ.
    if (!ids.insert(r.release_id).second || !codes.insert(r.package_code).second ||
        !routes.insert(r.route_path).second) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto json = parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  auto manifest = read_content_update_manifest(*json);
  if (!manifest) return 0;

  const std::string written = serialize_content_update_manifest(*manifest);
  auto again = parse_json_strict(written);
  if (!again) std::abort();
  auto reread = read_content_update_manifest(*again);
  if (!reread || *reread != *manifest) std::abort();
  if (serialize_content_update_manifest(*reread) != written) std::abort();

  // The manifest's own locale lets the remaining rules decide; "en" adds the mismatch case for the
  // others.
  for (std::string_view locale : {std::string_view(manifest->content_locale), std::string_view("en")}) {
    const bool accepted = validate_content_update_manifest(*manifest, locale).has_value();
    // Compared for equality, so a validator that refuses a good manifest aborts as surely as one
    // that accepts a bad one.
    if (accepted != obeys_every_rule(*manifest, locale)) std::abort();
  }
  // Runs for refused manifests too, so the two route rules are compared even where another field
  // is at fault.
  for (const auto& release : manifest->releases) {
    if (is_relative_route_path(release.route_path) != route_ok(release.route_path)) std::abort();
  }
  return 0;
}
