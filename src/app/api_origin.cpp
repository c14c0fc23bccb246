#include "app/api_origin.h"

#include "core/url.h"

namespace korvelin {

std::expected<std::string, std::string> check_production_origin(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed) return std::unexpected("production API origin: " + parsed.error());
  const Url& url = *parsed;
  if (url.scheme != "https") return std::unexpected("production API must use HTTPS");
  if (!url.username.empty() || url.password) {
    return std::unexpected("assertion failed: url.username().is_empty() && url.password().is_none()");
  }
  if (url.query || url.fragment) {
    return std::unexpected("assertion failed: url.query().is_none() && url.fragment().is_none()");
  }
  if (url.path != "/") {
    return std::unexpected("assertion `left == right` failed\n  left: \"" + url.path + "\"\n right: \"/\"");
  }
  if (url.port) return std::unexpected("assertion failed: url.port().is_none()");
  return url.scheme + "://" + url.host;
}

}  // namespace korvelin
