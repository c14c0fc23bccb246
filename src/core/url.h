#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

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

// The default port of a special scheme, if it has one.
std::optional<uint16_t> default_port(std::string_view scheme);

// An absolute URL: scheme ":" ["//"] [user[:password]@] host [:port] [path]
// [?query] [#fragment], read the way a browser reads it: surrounding spaces
// and controls are dropped, tabs and line breaks inside are ignored, a
// special scheme's slashes after the colon are optional and "\" counts as
// "/", an empty password is no password, "." and ".." path segments are
// resolved and an empty path reads as "/". A URL of another scheme without
// an authority is only read as far as its scheme.
// The failure is a short reason ("empty host").
TextResult<Url> parse_absolute_url(std::string_view input);

// The URL as text: scheme "://" host [":" port] path, then "?" query and
// "#" fragment when present; user name and password are left out.
std::string url_text(const Url& url);

}  // namespace korvelin
