#pragma once

// The API double's release feed and launcher package: the feed answers 204
// while nothing is offered or when the asking launcher (the last part of the
// feed's path) already runs the offered version, else the release object
// whose url names the package route; the package route serves the offered
// bytes.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sim/api_double.h"

namespace korvelin::testing {

inline constexpr std::string_view kReleaseFeedPrefix = "/v2/distribution/launcher/update/stable/";
inline constexpr std::string_view kReleasePackagePath = "/v2/distribution/launcher/packages/korvelin-launcher-installer.sh";

struct OfferedRelease {
  std::string version;
  std::string package;    // the installer's bytes
  std::string signature;  // the text of its minisign signature file
  std::optional<std::string> notes;
};

class ReleaseRoutes {
 public:
  // `origin` is what the package address starts with ("https://" and a host).
  explicit ReleaseRoutes(std::string origin) : origin_(std::move(origin)) {}

  // Registers the feed (any target, arch and version) and the package route.
  // The routes must not outlive this object.
  void install(ApiDouble& server);

  void offer(std::optional<OfferedRelease> release);
  std::string package_url() const { return origin_ + std::string(kReleasePackagePath); }

  // The feed answer of an offered release.
  static std::string release_json(const OfferedRelease& release, std::string_view package_url);

 private:
  std::string origin_;
  mutable std::mutex mutex_;
  std::optional<OfferedRelease> offered_;
};

}  // namespace korvelin::testing
