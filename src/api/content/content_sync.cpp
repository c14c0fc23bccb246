#include "api/content/content_sync.h"

#include "api/state/api_state.h"
#include "api/content/catalog.h"
#include "api/content/content_lanes.h"
#include "api/content/content_update.h"

namespace korvelin {

Result<std::string> content_sync(ApiState& state, const ContentSyncInput& input, std::stop_token stop) {
  auto held = state.content_mutex.lock(stop);
  if (!held) return fail(content_cancelled());
  auto manifest = fetch_content_update_manifest(state, input.content_locale, input.auth_epoch, stop);
  if (!manifest) return fail(std::move(manifest.error()));

  ContentSession session;
  {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    auto token = current_access_token(state);
    if (!token) return fail(std::move(token.error()));
    auto taken = check_content_session(state, *token);
    if (!taken) return fail(std::move(taken.error()));
    if (taken->auth_epoch != input.auth_epoch) return fail(ErrorCode::content_update_stale, kContentStaleMessage);
    session = std::move(*taken);
  }

  std::optional<std::string> catalog;
  if (input.refresh_catalog || manifest->has_value()) {
    auto items = fetch_catalog_json(state, stop);
    if (!items) return fail(std::move(items.error()));
    catalog = std::move(*items);
  }

  std::optional<ContentLaneState> lane;
  {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    if (auto unchanged = ensure_content_session_unchanged(state, session); !unchanged) {
      return fail(std::move(unchanged.error()));
    }
    auto found = account_content_lane(state, input.content_locale);
    if (!found) return fail(std::move(found.error()));
    lane = std::move(*found);
  }
  held->release();

  std::string out = "{\"authEpoch\":" + std::to_string(input.auth_epoch) + ",\"lane\":";
  out += lane ? serialize_content_lane(*lane) : "null";
  out += ",\"catalog\":";
  // The catalog's text can be tens of megabytes: copied once, into room
  // made for it, and let go at once.
  if (catalog) {
    out.reserve(out.size() + catalog->size() + 1);
    out += *catalog;
    catalog.reset();
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

}  // namespace korvelin
