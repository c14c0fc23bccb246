#pragma once

// The launcher's updater component over HTTPS.
//
// Release feed: GET of the endpoint template with "{{target}}", "{{arch}}" and
// "{{current_version}}" filled in ("linux", the build's architecture, the
// running version). 204 means no newer release; 200 carries one JSON object
// {"version", "url", "signature", "notes"?, "pub_date"?} whose signature is the
// text of the package's minisign signature file. A version that is not newer
// than the running one, in semantic-version order, counts as none. Any other
// answer is an error.
//
// Package: GET of the release's url, read in chunks up to a size cap, then
// checked against the signature with the configured public key; the
// signature's trusted comment names the release's version (a field
// "version:<version>"), so a package signed for one release cannot be
// offered as another.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/net/http_client.h"
#include "config/app_config.h"
#include "core/error.h"
#include "core/json.h"
#include "updater/updater.h"

namespace korvelin {

inline constexpr std::string_view kUpdateTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kUpdateArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateArch = "aarch64";
#else
#error "unknown processor architecture for the updater"
#endif

// The largest package the updater takes in; the whole package is held in
// memory until it is installed.
inline constexpr uint64_t kUpdatePackageLimitBytes = 512ull * 1024 * 1024;

// The "updater" plugin settings as the component reads them.
struct UpdaterSettings {
  std::string endpoint_template;
  std::string public_key;  // base64 of a minisign public-key file
  std::string install_mode;
};
TextResult<UpdaterSettings> read_updater_settings(const OrderedJson& plugin);

std::string fill_endpoint_template(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                                   std::string_view current_version);

// Semantic-version precedence: build metadata ignored, a pre-release below
// its release, pre-release identifiers compared numerically or as text.
bool is_newer_version(const SemVer& candidate, const SemVer& current);

// The 200 answer's object, or an error for anything but the exact format.
TextResult<UpdateRelease> read_release_answer(const Json& answer);

// Everything the component takes from the program that registers it.
struct UpdaterHost {
  OrderedJson settings;  // the "updater" plugin object
  std::string current_version;
  HttpWiring wiring;  // tests and the local demo build only
  uint64_t package_limit = kUpdatePackageLimitBytes;
  // Where the running launcher is installed.
  std::function<TextResult<std::string>()> install_prefix;
  // Installs the verified installer's release as the launcher at `prefix`
  // and answers once the new release is in place (an error leaves the
  // install as it was); with `start_launcher`, the installed launcher starts
  // once this process has ended.
  std::function<TextResult<void>(std::span<const uint8_t> installer, const std::string& prefix, AfterInstall after)>
      run_installer;
  // Ends the process with exit code 0 once the new release is installed.
  std::function<void()> end_process;
};

std::shared_ptr<UpdaterComponent> new_https_updater_component(UpdaterHost host);

}  // namespace korvelin
