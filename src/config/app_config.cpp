#include "config/app_config.h"

#include <charconv>

#include "config/build_settings.h"
#include "core/url.h"

namespace korvelin {

namespace {

constexpr std::string_view kDevUrl = "http://localhost:3000/";
constexpr std::string_view kDevServerSocket = "ws://localhost:3000";
constexpr std::string_view kFrontendDist = "../../frontend";
constexpr std::string_view kBundleIcon = "icons/icon.ico";

constexpr std::string_view kPackageAuthors = "Korvelin";
constexpr std::string_view kPackageDescription = "Korvelin protected content launcher";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A numeric semantic-version part: digits only, no leading zero unless "0".
std::optional<uint64_t> parse_numeric(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release may not have leading zeros.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      if (!is_digit(c) && !is_alpha(c) && c != '-') return false;
      if (!is_digit(c)) all_digits = false;
    }
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string join_directives(std::string_view script_src, std::string_view connect_src) {
  std::string out = "default-src 'self'; script-src ";
  out += script_src;
  out += "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ";
  out += connect_src;
  out += "; object-src 'none'; base-uri 'none'; form-action 'none'; frame-src 'none'";
  return out;
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.url = std::string(kStartPage);
  window.title = std::string(kProductName);
  window.inner_size = {1300.0, 850.0};
  window.min_inner_size = {920.0, 620.0};
  return window;  // the remaining settings are the struct's defaults
}

}  // namespace

std::string_view production_api_origin() { return build_settings::kProductionOrigin; }
std::string_view updater_public_key() { return build_settings::kUpdaterPublicKey; }

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(version.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(version.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = parse_numeric(text.substr(0, first));
  auto minor = parse_numeric(text.substr(first + 1, second - first - 1));
  auto patch = parse_numeric(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto url = parse_absolute_url(text);
  if (!url) return std::nullopt;
  if (url->scheme != "http" && url->scheme != "https" && url->scheme != "ws" && url->scheme != "wss") {
    return std::nullopt;
  }
  if (!url->username.empty() || url->password || url->query || url->fragment) return std::nullopt;
  for (char c : url->host) {
    if (!is_digit(c) && !is_alpha(c) && c != '-' && c != '.') return std::nullopt;
  }
  // Only the plain form: the text must read back as written (an empty path
  // aside), so nothing the browser reading would mend or drop is accepted.
  const std::string plain = url_text(*url);
  if (text != plain && !(url->path == "/" && std::string(text) + "/" == plain)) return std::nullopt;
  return ParsedUrl{url->scheme, url->host,
                   url->port ? std::optional<uint16_t>(static_cast<uint16_t>(*url->port)) : std::nullopt, url->path};
}

std::string production_csp() {
  return join_directives("'self'", "ipc: " + std::string(kIpcOrigin));
}

std::string development_csp() {
  return join_directives("'self' 'unsafe-inline' 'unsafe-eval'",
                         "'self' ipc: " + std::string(kIpcOrigin) + " " + std::string(kDevServerSocket));
}

OrderedJson updater_settings() {
  OrderedJson settings = OrderedJson::object();
  settings["endpoints"] = OrderedJson::array(
      {std::string(production_api_origin()) + std::string(kUpdaterEndpointPath)});
  settings["pubkey"] = std::string(updater_public_key());
  settings["windows"] = OrderedJson{{"installMode", "quiet"}};
  return settings;
}

TextResult<AppConfig> build_app_config() {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.main_binary_name = std::string(kMainBinaryName);
  config.version = std::string(version_text());
  config.identifier = std::string(kIdentifier);
  config.windows.push_back(main_window());
  config.security.csp = production_csp();
  config.security.dev_csp = development_csp();
  auto dev_url = parse_url(kDevUrl);
  if (!dev_url) return std::unexpected("development address " + std::string(kDevUrl) + " does not parse");
  config.build.dev_url = std::move(*dev_url);
  config.build.frontend_dist = std::string(kFrontendDist);
  config.bundle_icons.push_back(std::string(kBundleIcon));
  config.plugins.emplace("updater", updater_settings());
  return config;
}

TextResult<PackageInfo> build_package_info() {
  auto version = parse_semver(version_text());
  if (!version) return std::unexpected("version " + std::string(version_text()) + " does not parse");
  PackageInfo package;
  package.name = std::string(kProductName);
  package.version = std::move(*version);
  package.authors = std::string(kPackageAuthors);
  package.description = std::string(kPackageDescription);
  package.crate_name = std::string(kMainBinaryName);
  return package;
}

}  // namespace korvelin
