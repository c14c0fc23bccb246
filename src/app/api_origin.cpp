#include "app/api_origin.h"

#include <algorithm>
#include <cctype>

#include "core/url.h"

namespace korvelin {

namespace {

bool is_host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

bool is_decimal(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A host whose last label is a number (decimal, or "0x" hex) is an IPv4
// address to a browser and to libcurl, which also read hex, octal and
// shortened forms ("0x7f.1", "010.0.0.1", "2130706433").
bool looks_numeric(std::string_view host) {
  const auto dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return is_decimal(last) || (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'));
}

// Exactly four decimal parts 0..255 without leading zeros, so that every
// reader takes the same address from it.
bool is_dotted_quad(std::string_view host) {
  int parts = 0;
  for (;;) {
    const auto dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!is_decimal(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Only what every reader of the URL takes the same way: a host name (labels
// of letters, digits and hyphens, joined by dots) or a dotted-quad address.
TextResult<void> check_host(std::string_view host) {
  if (host.empty()) return std::unexpected("empty host");
  if (!std::ranges::all_of(host, is_host_name_char)) return std::unexpected("invalid domain character");
  if (looks_numeric(host)) {
    if (!is_dotted_quad(host)) return std::unexpected("invalid IPv4 address");
    return {};
  }
  if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
    return std::unexpected("empty host label");
  }
  return {};
}

}  // namespace

TextResult<std::string> check_production_origin(std::string_view text) {
  auto parsed = parse_absolute_url(text);
  if (!parsed) return std::unexpected("production API origin: " + parsed.error());
  const Url& url = *parsed;
  if (url.scheme != "https") return std::unexpected("production API must use HTTPS");
  if (auto host = check_host(url.host); !host) return std::unexpected("production API origin: " + host.error());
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
