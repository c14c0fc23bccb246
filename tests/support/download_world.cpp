#include "support/download_world.h"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>

#include "api/auth/sign_in.h"
#include "api/auth/auth_input.h"
#include "core/json.h"

namespace korvelin::testing {

DownloadWorld::DownloadWorld(std::chrono::milliseconds idle_limit) {
  std::filesystem::create_directories(zel_root());
  grants.install(*world.server);
  downloads.install(*world.server);
  state = make_state(idle_limit);
  {
    auto sink = state->event_sink.lock();
    **sink = [this](const std::string& event, const std::string& payload) {
      if (event != "download-progress") return;
      auto json = parse_json_strict(payload);
      if (!json) return;
      ProgressEvent e{(*json)["state"].get<std::string>(), std::nullopt, std::nullopt};
      if ((*json)["bytesReceived"].is_number()) e.bytes = (*json)["bytesReceived"].get<uint64_t>();
      if ((*json)["totalBytes"].is_number()) e.total = (*json)["totalBytes"].get<uint64_t>();
      {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      if (on_event) on_event(e.state);
    };
  }
  sign_in(*state);
  account_id = world.model.find_account(kAliceName)->id;
  std::string content = R"({"waypoints":[)";
  for (int i = 0; i < 4000; ++i) content += "{\"x\":" + std::to_string(i) + "},";
  content += "{}]}";
  package = downloads.add_package("pack", "1.0", content);
  downloads.set_lane(account_id, "en", {package});
}

std::unique_ptr<ApiState> DownloadWorld::make_state(std::chrono::milliseconds idle_limit, std::string zel) const {
  auto api = HttpClient::api(world.server->wiring());
  auto options = http_profile_options(HttpProfile::download, world.server->wiring());
  options.read_limit = idle_limit;
  auto download = HttpClient::create(options);
  if (!api || !download) std::abort();
  return std::make_unique<ApiState>(world.server->base_url(), kTestProductionOrigin,
                                    ApiClients{*api, *api, *download, *api}, zel.empty() ? zel_root() : zel);
}

void DownloadWorld::sign_in(ApiState& target) const {
  if (!auth_login(target, {kAliceName, kAlicePassword, "pc"})) std::abort();
}

DownloadInput DownloadWorld::input_for(const ModelPackage& p) const {
  return DownloadInput{p.package_code, p.release_id, "Waypoints", "EN", "north", p.version, random_uuid_text(),
                       std::nullopt};
}

std::string DownloadWorld::zel_root() const { return world.folders.dir.join("zel"); }

std::string DownloadWorld::waypoints() const { return world.folders.dir.read("zel/waypoints.json"); }

std::vector<std::string> DownloadWorld::part_files() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(zel_root().c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 5 && name.ends_with(".part")) names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::vector<ProgressEvent> DownloadWorld::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> DownloadWorld::event_states() const {
  std::vector<std::string> states;
  for (const ProgressEvent& e : events()) states.push_back(e.state);
  return states;
}

}  // namespace korvelin::testing
