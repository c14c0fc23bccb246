#pragma once

// The updater component: what the update commands, the update on exit and the
// helper process call to check the release endpoint, download and verify a
// package and start its installer. The application registers one component
// with the shell; each operation builds an updater from it with its request
// time limit.
//
// Error texts of the component are diagnostics of the component only: the
// callers replace every one of them by a fixed sentence and never show or log
// them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvelin {

inline constexpr std::chrono::milliseconds kUpdaterRequestLimit{120'000};

// A newer release as the release endpoint offered it, with what its download
// and install need.
struct UpdateRelease {
  std::string version{};
  std::string url{};        // the package, https
  std::string signature{};  // the text of the package's minisign signature file
  std::optional<std::string> notes{};
  std::optional<std::string> pub_date{};
  std::chrono::milliseconds request_limit = kUpdaterRequestLimit;
  bool operator==(const UpdateRelease&) const = default;
};

// Called once per received chunk of the package, in order: the chunk's length
// and the length the response announced, if it announced a valid one.
using UpdateChunkCallback = std::function<void(uint64_t chunk_length, std::optional<uint64_t> announced_total)>;

// What the installer does once the new files are in place.
enum class AfterInstall {
  nothing,         // the update on exit: the user closed the launcher
  start_launcher,  // an install the user started from the window: the installed launcher starts again
};

class Updater {
 public:
  virtual ~Updater() = default;
  // No newer release (nullopt), or the newer release.
  virtual TextResult<std::optional<UpdateRelease>> check(std::stop_token stop) = 0;
  // The whole package, verified against the release's signature, whose
  // trusted comment must name the release's version.
  virtual TextResult<std::vector<uint8_t>> download(const UpdateRelease& release, const UpdateChunkCallback& on_chunk,
                                                    std::stop_token stop) = 0;
  // Runs the installer in the configured mode and puts its release in the
  // running launcher's place; once it is there the process ends with exit
  // code 0 inside this call. An error means the release was not installed:
  // the install is as it was and the launcher goes on. The package must be
  // the release's (its signature names the release's version) and the
  // release newer than the running launcher.
  virtual TextResult<void> install(const UpdateRelease& release, std::span<const uint8_t> package,
                                   AfterInstall after) = 0;
};

class UpdaterComponent {
 public:
  virtual ~UpdaterComponent() = default;
  virtual TextResult<std::unique_ptr<Updater>> build(std::chrono::milliseconds request_limit) const = 0;
};

}  // namespace korvelin
