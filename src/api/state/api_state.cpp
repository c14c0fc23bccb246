#include "api/state/api_state.h"

#include "core/json.h"

namespace korvelin {

ApiState::ApiState(std::string api_base_text, std::string production_origin_text, ApiClients clients,
                   std::string zel_root_path)
    : api_http(std::move(clients.api)),
      catalog_http(std::move(clients.catalog)),
      download_http(std::move(clients.download)),
      event_http(std::move(clients.event)),
      api_base(api_base_text),
      origin{std::move(api_base_text), false},
      zel_root(std::move(zel_root_path)),
      production_origin(std::move(production_origin_text)) {}

ApiState::~ApiState() {
  if (auto owner = event_owner.lock(); owner && **owner) (**owner)->abort();
}

Result<std::string> current_access_token(ApiState& state) {
  auto session = state.session.lock();
  if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
  const auto& active = **session;
  if (!active) return fail(ErrorCode::unauthorized, kPleaseSignInAgainMessage);
  return active->access_token;
}

ApiEndpoint api_endpoint(const ApiState& state, std::optional<std::string> bearer_token) {
  return ApiEndpoint{state.api_base, state.api_http, std::move(bearer_token)};
}

Result<bool> password_change_pending(ApiState& state) {
  auto session = state.session.lock();
  if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
  const auto& active = **session;
  return active && active->view.password_change_required;
}

std::string session_view_json(const SessionView& view) {
  OrderedJson json = OrderedJson::object();
  json["username"] = view.username;
  json["plan"] = view.plan;
  json["contentAccess"] = view.content_access;
  json["deviceId"] = view.device_id;
  json["environment"] = view.environment;
  json["passwordChangeRequired"] = view.password_change_required;
  return to_compact_json(json);
}

std::string environment_label(const ApiState& state) {
  return state.api_base == state.production_origin ? kEnvironmentProduction : kEnvironmentLocalDevelopment;
}

}  // namespace korvelin
