/*
 * Asks the server for the maintenance state, checks the answer and folds it into the view shared
 * through ApiState. The refresh copies the view under its lock, makes the request with the lock
 * released, then locks again and compares revisions before storing.
 */
#include "api/content/maintenance.h"

#include "api/state/api_state.h"
#include "api/net/json_limited.h"

namespace korvelin {
namespace {

std::size_t scalar_count(std::string_view utf8) {
  std::size_t count = 0;
  // Counts the bytes that do not have the form 10xxxxxx, so a UTF-8 sequence counts once: the two
  // bytes C3 A9 add 1.
  for (char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

MaintenanceView copy_view(ApiState& state) { return *state.maintenance_view.lock_or_die(kMaintenanceLock); }

}  // namespace

Result<PublicMaintenance> fetch_public_maintenance(ApiState& state, std::stop_token stop) {
  const Json body = KORVELIN_TRY(api_json(
      api_endpoint(state), {.path = kMaintenancePath, .label = kMaintenanceLabel, .total_limit = kMaintenanceTimeLimit},
      stop));
  const auto enabled = json_bool_member(body, "enabled");
  auto message = json_optional_string_member(body, "message");
  // The outer optional says whether the member could be read, the inner one whether there is a
  // message; an empty inner one is a valid answer.
  if (!enabled || !message) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  PublicMaintenance maintenance{*enabled, std::move(*message)};
  if (maintenance.message && scalar_count(*maintenance.message) > kMaintenanceMessageLimit) {
    return fail(ErrorCode::invalid_response, kMaintenanceInvalidMessage);
  }
  return maintenance;
}

std::string public_maintenance_json(const PublicMaintenance& maintenance) {
  OrderedJson json = OrderedJson::object();
  json["enabled"] = maintenance.enabled;
  json["message"] = maintenance.message ? OrderedJson(*maintenance.message) : OrderedJson(nullptr);
  return to_compact_json(json);
}

MaintenanceView refreshed_maintenance_view(ApiState& state, std::stop_token stop) {
  const MaintenanceView before = copy_view(state);
  if (before.authenticated) return before;
  auto fetched = fetch_public_maintenance(state, stop);
  if (fetched) {
    // If revision 7 was copied and the view has since reached 8, the test below drops this answer.
    auto view = state.maintenance_view.lock_or_die(kMaintenanceLock);
    // A stream event or a sign-in that moved the view on during the request wins.
    if (view->revision == before.revision && !view->authenticated) {
      const Maintenance now{fetched->enabled, fetched->message};
      // An equal answer leaves the revision alone.
      if (!view->state || *view->state != now) {
        view->state = now;
        view->revision += 1;
      }
    }
  }
  return copy_view(state);
}

}  // namespace korvelin
