#include "app/api_origin.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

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

bool is_special_scheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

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
std::expected<void, std::string> check_host(std::string_view host) {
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

// "." and ".." path segments, also percent-encoded.
bool is_single_dot(std::string_view segment) { return segment == "." || lower(segment) == "%2e"; }
bool is_double_dot(std::string_view segment) {
  const std::string s = lower(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Resolves "." and ".." segments of an absolute path, as a browser does.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::string_view rest = path.substr(1);
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  std::string joined;
  for (const auto& segment : out) {
    joined += '/';
    joined += segment;
  }
  return joined.empty() ? "/" : joined;
}

// An absolute URL: scheme ":" ["//"] [user[:password]@] host [:port] [path]
// [?query] [#fragment], read the way a browser reads it: surrounding spaces
// and controls are dropped, tabs and line breaks inside are ignored, a
// special scheme's slashes after the colon are optional and "\" counts as
// "/", an empty password is no password, "." and ".." path segments are
// resolved and an empty path reads as "/". A URL of another scheme without
// an authority is only read as far as its scheme.
std::expected<Url, std::string> parse_url(std::string_view input) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  std::string_view text = cleaned;

  Url url;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text.front()))) {
    return std::unexpected("relative URL without a base");
  }
  const auto scheme = text.substr(0, colon);
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::unexpected("relative URL without a base");
    }
  }
  url.scheme = lower(scheme);
  std::string_view rest = text.substr(colon + 1);
  const bool special = is_special_scheme(url.scheme);
  std::string backslashes_as_slashes;
  if (special) {
    backslashes_as_slashes = std::string(rest);
    for (char& c : backslashes_as_slashes) {
      if (c == '\\') c = '/';
    }
    rest = backslashes_as_slashes;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    return url;
  }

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
  url.path = slash == std::string_view::npos ? "/" : remove_dot_segments(rest.substr(slash));

  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto split = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, split));
    if (split != std::string_view::npos && split + 1 < userinfo.size()) {
      url.password = std::string(userinfo.substr(split + 1));
    }
  }
  if (authority.starts_with('[')) return std::unexpected("IPv6 hosts are not supported");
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
  if (auto checked = check_host(host); !checked) return std::unexpected(checked.error());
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
