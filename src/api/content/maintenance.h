#pragma once

// Public maintenance: the one request that needs no credentials, so the front
// end can show maintenance before anyone has signed in (the event stream,
// which keeps the view current while signed in, needs a token).

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

#include "api/state/view_state.h"
#include "core/error.h"

namespace korvelin {

struct ApiState;

inline constexpr const char* kMaintenancePath = "/v2/launcher/maintenance";
inline constexpr const char* kMaintenanceLabel = "maintenance";
inline constexpr std::chrono::milliseconds kMaintenanceTimeLimit{8000};
inline constexpr std::size_t kMaintenanceMessageLimit = 500;  // Unicode scalar values
inline constexpr std::string_view kMaintenanceInvalidMessage = "Maintenance response is invalid.";

struct PublicMaintenance {
  bool enabled = false;
  std::optional<std::string> message;
  bool operator==(const PublicMaintenance&) const = default;
};

// GET of the public maintenance state, 8 s in all, no Authorization.
Result<PublicMaintenance> fetch_public_maintenance(ApiState& state, std::stop_token stop = {});

// {"enabled","message"}
std::string public_maintenance_json(const PublicMaintenance& maintenance);

// The maintenance view. Signed out, it first asks the server and stores a
// changed answer, unless the view has moved on during the request; no event
// is sent for that change. Never fails: a failed request answers the view as
// it was.
MaintenanceView refreshed_maintenance_view(ApiState& state, std::stop_token stop = {});

}  // namespace korvelin
