#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/version.h"

namespace korvelin {

// Identity of the program.
inline constexpr std::string_view kProductName = "Korvelin Launcher";
inline constexpr std::string_view kMainBinaryName = "korvelin-launcher";
inline constexpr std::string_view kIdentifier = "com.korvelin.launcher";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kStartPage = "index.html";

// The origin the pages may name in connect-src besides ipc:. Our shell talks
// to the page through script message handlers, which no policy gates, so the
// policy names nothing the pages could reach over the network.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
inline constexpr std::string_view kUpdaterEndpointPath =
    "/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}";

// The built-in production API origin and the updater's public key: build settings.
std::string_view production_api_origin();
std::string_view updater_public_key();

struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // pre-release identifiers after "-", empty when none
  std::string build;  // build metadata after "+", empty when none

  bool operator==(const SemVer&) const = default;
};

// Strict semantic-version text: three decimal numbers without leading zeros,
// optional "-pre" and "+build" parts of [0-9A-Za-z-.] identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// An absolute http(s) or ws(s) address, as the development server's address
// needs it: scheme, host, optional port, path (at least "/").
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<uint16_t> port;
  std::string path;

  bool operator==(const ParsedUrl&) const = default;
};

std::optional<ParsedUrl> parse_url(std::string_view text);

struct LogicalSize {
  double width = 0;
  double height = 0;

  bool operator==(const LogicalSize&) const = default;
};

// The one window. Settings not named here are left to the shell's defaults.
struct WindowConfig {
  std::string label;
  std::string url;  // a page inside the embedded front end
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool center = true;
  bool decorations = false;
  bool shadow = true;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_enabled = true;
  bool use_https_scheme = false;
  bool link_preview = true;
  bool general_autofill = true;
};

struct SecurityConfig {
  std::string csp;      // production policy, applied to every served page
  std::string dev_csp;  // development policy, for a build served by the dev server
  bool freeze_prototype = false;
  bool file_protocol = false;
  bool global_object = false;
};

struct BuildConfig {
  ParsedUrl dev_url;
  std::string frontend_dist;  // relative to the folder of the configuration
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  std::map<std::string, OrderedJson> plugins;  // plugin name -> its settings
};

// The record the shell reports as the application's name and version.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;  // internal package name
};

std::string production_csp();
std::string development_csp();

// The updater's settings object: "endpoints", "pubkey", "windows" in this order.
OrderedJson updater_settings();

// Build the configuration and the package information from the compiled-in
// values. They fail only when a compiled-in text does not parse (the
// development address, the version); the error text names the value.
TextResult<AppConfig> build_app_config();
TextResult<PackageInfo> build_package_info();

}  // namespace korvelin
