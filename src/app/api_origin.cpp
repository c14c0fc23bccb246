#include "app/api_origin.h"

#include <cctype>
#include <optional>

namespace korvelin {
namespace {

struct Url {
  std::string scheme;
  std::string username;
  std::optional<std::string> password;
  std::string host;
  std::optional<uint32_t> port;  // none when absent or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return std::nullopt;
}

// An absolute hierarchical URL: scheme "://" [user[:password]@] host [:port]
// [path] [?query] [#fragment]. An empty path reads as "/".
std::expected<Url, std::string> parse_url(std::string_view text) {
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::unexpected("relative URL without a base");
  const auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::unexpected("invalid scheme");
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("invalid scheme");
    }
  }
  url.scheme = lower(scheme);
  std::string_view rest = text.substr(colon + 3);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto split = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
  }
  std::string_view host = authority;
  if (auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    const auto port_text = authority.substr(port_colon + 1);
    if (!port_text.empty()) {
      uint32_t port = 0;
      for (char c : port_text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::unexpected("invalid port number");
        port = port * 10 + static_cast<uint32_t>(c - '0');
        if (port > 65535) return std::unexpected("invalid port number");
      }
      if (default_port(url.scheme) != port) url.port = port;
    }
  }
  if (host.empty()) return std::unexpected("empty host");
  for (char c : host) {
    if (!is_host_char(c)) return std::unexpected("invalid domain character");
  }
  url.host = lower(host);
  return url;
}

}  // namespace

std::expected<std::string, std::string> check_production_origin(std::string_view text) {
  auto parsed = parse_url(text);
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
