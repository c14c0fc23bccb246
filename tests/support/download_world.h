#pragma once

// A signed-in launcher against the API double with the download routes:
// one package in the account's English lane, a download client whose idle
// limit is short, the "download-progress" events recorded, and a hook that
// runs on each of them (where tests cancel at a chosen stage).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/downloads/download_input.h"
#include "api/state/api_state.h"
#include "sim/download_routes.h"
#include "sim/grant_routes.h"
#include "support/signin_fixture.h"

namespace korvelin::testing {

struct ProgressEvent {
  std::string state;
  std::optional<uint64_t> bytes;
  std::optional<uint64_t> total;
};

class DownloadWorld {
 public:
  explicit DownloadWorld(std::chrono::milliseconds idle_limit = std::chrono::milliseconds(2000));

  // A state of this world's folders and double (as a second launcher would
  // be), downloading into the world's zel root or into `zel_root`.
  std::unique_ptr<ApiState> make_state(std::chrono::milliseconds idle_limit, std::string zel_root = {}) const;
  // Signs alice in on `state`.
  void sign_in(ApiState& state) const;

  DownloadInput input_for(const ModelPackage& package) const;
  std::string zel_root() const;
  std::string waypoints() const;  // the installed file's content, empty when missing
  // Names of the files in the zel root that end in ".part".
  std::vector<std::string> part_files() const;

  std::vector<ProgressEvent> events() const;
  std::vector<std::string> event_states() const;
  // Runs inside the event sink for each event, with its state text.
  std::function<void(const std::string&)> on_event;

  SignInWorld world;
  GrantModel grants{world.model};
  DownloadModel downloads{world.model};
  std::unique_ptr<ApiState> state;
  std::string account_id;
  ModelPackage package;

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

}  // namespace korvelin::testing
