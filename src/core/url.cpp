#include "core/url.h"

#include <cctype>
#include <vector>

namespace korvelin {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "https" || scheme == "http" || scheme == "wss" || scheme == "ws" || scheme == "ftp" ||
         scheme == "file";
}

// Characters a domain name may not hold (besides controls, space and
// anything outside ASCII, which this parser does not map).
bool is_forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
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

}  // namespace

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

TextResult<Url> parse_absolute_url(std::string_view input) {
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
  // Bracketed IPv6 hosts are not read at all; said so, not taken for a port.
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
  if (host.empty()) return std::unexpected("empty host");
  for (char c : host) {
    if (is_forbidden_host_char(c)) return std::unexpected("invalid domain character");
  }
  url.host = lower(host);
  return url;
}

std::string url_text(const Url& url) {
  std::string text = url.scheme + "://" + url.host;
  if (url.port) text += ":" + std::to_string(*url.port);
  text += url.path;
  if (url.query) text += "?" + *url.query;
  if (url.fragment) text += "#" + *url.fragment;
  return text;
}

}  // namespace korvelin
