#pragma once

// The two pieces of live state the front end shows: maintenance and the
// current content deployments. Each carries a revision so the front end can
// order what it receives, and each is sent whole with its event whenever a
// writer changes it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvelin {

struct ApiState;

inline constexpr const char* kMaintenanceStateEvent = "maintenance-state";
inline constexpr const char* kContentStateEvent = "content-state";

struct Maintenance {
  bool enabled = false;
  std::optional<std::string> message;
  bool operator==(const Maintenance&) const = default;
};

struct Content {
  std::string target;
  std::string content_locale;
  std::string deployment_id;
  uint64_t generation = 0;
  bool operator==(const Content&) const = default;
};

struct MaintenanceView {
  std::optional<Maintenance> state;  // none until one is known
  uint64_t revision = 0;
  bool authenticated = false;
  bool operator==(const MaintenanceView&) const = default;
};

struct ContentView {
  std::optional<std::vector<Content>> state;  // none until a snapshot arrived
  uint64_t revision = 0;
  uint64_t auth_epoch = 0;
  bool authenticated = false;
  bool recovery = false;  // the list came whole from a stream snapshot
  bool operator==(const ContentView&) const = default;
};

// {"revision","authenticated","state":null|{"enabled","message"}}
std::string serialize_maintenance_state(const MaintenanceView& view);
// {"revision","authEpoch","authenticated","recovery","state":null|[...]}
std::string serialize_content_state(const ContentView& view);
// null, or [{"target","contentLocale","deploymentId","generation"},...]
std::string serialize_content_list(const std::optional<std::vector<Content>>& list);

// Send the view just written to every web view. The caller holds the view's
// own lock, so events of one view leave in revision order. Before the setup
// hook has stored the application handle nothing is sent; a failure to send
// is dropped.
void emit_maintenance_state(ApiState& state, const MaintenanceView& view);
void emit_content_state(ApiState& state, const ContentView& view);

// A copy of the content view taken under "content view lock".
ContentView snapshot_content_view(ApiState& state);

}  // namespace korvelin
