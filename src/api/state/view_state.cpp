/*
 * Turns the two live views into compact JSON and passes them to the front end through the event
 * sink held in ApiState. A view is serialized first and then emitted while the sink's lock is
 * held. Emitters run under the view's own lock, so the lock order is view first, sink second; code
 * that takes them the other way round could deadlock.
 */
#include "api/state/view_state.h"

#include "api/state/api_state.h"
#include "core/json.h"

namespace korvelin {
namespace {

OrderedJson maintenance_json(const std::optional<Maintenance>& state) {
  if (!state) return nullptr;
  OrderedJson json = OrderedJson::object();
  json["enabled"] = state->enabled;
  // The key is present even without a message, so a reader sees "message":null rather than a
  // missing field.
  json["message"] = state->message ? OrderedJson(*state->message) : OrderedJson(nullptr);
  return json;
}

OrderedJson content_list_json(const std::optional<std::vector<Content>>& list) {
  // No list and an empty list stay distinct: the first gives null, the second [].
  if (!list) return nullptr;
  OrderedJson array = OrderedJson::array();
  for (const auto& content : *list) {
    OrderedJson item = OrderedJson::object();
    item["target"] = content.target;
    item["contentLocale"] = content.content_locale;
    item["deploymentId"] = content.deployment_id;
    item["generation"] = content.generation;
    array.push_back(std::move(item));
  }
  return array;
}

void emit_view(ApiState& state, const char* event, const std::string& payload) {
  // The lock is held across the call, so the sink cannot be replaced or cleared while an event is
  // going out. An empty sink drops the event without an error.
  auto sink = state.event_sink.lock_or_die(kMaintenanceAppLock);
  if (*sink) (*sink)(event, payload);
}

}  // namespace

std::string serialize_maintenance_state(const MaintenanceView& view) {
  OrderedJson json = OrderedJson::object();
  json["revision"] = view.revision;
  json["authenticated"] = view.authenticated;
  json["state"] = maintenance_json(view.state);
  return to_compact_json(json);
}

std::string serialize_content_list(const std::optional<std::vector<Content>>& list) {
  return to_compact_json(content_list_json(list));
}

std::string serialize_content_state(const ContentView& view) {
  OrderedJson json = OrderedJson::object();
  json["revision"] = view.revision;
  json["authEpoch"] = view.auth_epoch;
  json["authenticated"] = view.authenticated;
  json["recovery"] = view.recovery;
  json["state"] = content_list_json(view.state);
  return to_compact_json(json);
}

void emit_maintenance_state(ApiState& state, const MaintenanceView& view) {
  emit_view(state, kMaintenanceStateEvent, serialize_maintenance_state(view));
}

void emit_content_state(ApiState& state, const ContentView& view) {
  emit_view(state, kContentStateEvent, serialize_content_state(view));
}

ContentView snapshot_content_view(ApiState& state) { return *state.content_view.lock_or_die(kContentViewLock); }

}  // namespace korvelin
