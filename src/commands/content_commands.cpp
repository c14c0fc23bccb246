#include "commands/content_commands.h"

#include "api/state/api_state.h"
#include "api/content/catalog.h"
#include "api/content/content_lanes.h"
#include "api/content/content_sync.h"
#include "api/content/content_update.h"
#include "api/content/maintenance.h"
#include "api/content/presentation.h"

namespace korvelin {

void catalog_list_command(CommandCall& call) {
  if (!call.optional_u64("startupGeneration")) return;  // read, then not used
  auto state = call.state<ApiState>();
  if (!state) return;
  auto items = fetch_catalog_json(*state, call.stop());
  if (!items) return call.reject(std::move(items.error()));
  call.resolve_json(std::move(*items));
}

void content_update_check_command(CommandCall& call) {
  auto locale = call.text("contentLocale");
  if (!locale) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  auto manifest = check_content_update_locked(*state, *locale, call.stop());
  if (!manifest) return call.reject(std::move(manifest.error()));
  if (!*manifest) return call.resolve_null();
  call.resolve_json(serialize_content_update_manifest(**manifest));
}

void content_sync_command(CommandCall& call) {
  auto locale = call.text("contentLocale");
  if (!locale) return;
  auto epoch = call.u64("authEpoch");
  if (!epoch) return;
  auto refresh = call.boolean("refreshCatalog");
  if (!refresh) return;
  if (!call.optional_u64("startupGeneration")) return;  // read, then not used
  auto state = call.state<ApiState>();
  if (!state) return;
  call.answer(content_sync(*state, {std::move(*locale), *epoch, *refresh}, call.stop()));
}

void content_update_status_command(CommandCall& call) {
  auto locale = call.text("contentLocale");
  if (!locale) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  auto lane = account_content_lane(*state, *locale);
  if (!lane) return call.reject(std::move(lane.error()));
  if (!*lane) return call.resolve_null();
  call.resolve_json(serialize_content_lane(**lane));
}

void content_presentation_command(CommandCall& call) {
  auto release_id = call.text("releaseId");
  if (!release_id) return;
  auto locale = call.text("contentLocale");
  if (!locale) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  call.answer(content_presentation(*state, *release_id, *locale, call.stop()));
}

void maintenance_status_command(CommandCall& call) {
  auto state = call.state<ApiState>();
  if (!state) return;
  auto maintenance = fetch_public_maintenance(*state, call.stop());
  if (!maintenance) return call.reject(std::move(maintenance.error()));
  call.resolve_json(public_maintenance_json(*maintenance));
}

void maintenance_state_command(CommandCall& call) {
  auto state = call.state<ApiState>();
  if (!state) return;
  call.resolve_json(serialize_maintenance_state(refreshed_maintenance_view(*state, call.stop())));
}

}  // namespace korvelin
