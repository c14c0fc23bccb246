#include "api/content/content_sync.h"

#include "api/state/api_state.h"
#include "api/content/catalog.h"
#include "api/content/content_lanes.h"
#include "api/content/content_update.h"

namespace korvelin {

Result<std::string> content_sync(ApiState& state, const ContentSyncInput& input, std::stop_token stop) {
  auto held = state.content_mutex.lock(stop);
  if (!held) return fail(content_cancelled());
  const std::optional<ContentUpdateManifest> manifest =
      KORVELIN_TRY(fetch_content_update_manifest(state, input.content_locale, input.auth_epoch, stop));

  ContentSession session;
  {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    const std::string token = KORVELIN_TRY(current_access_token(state));
    session = KORVELIN_TRY(check_content_session(state, token));
    if (session.auth_epoch != input.auth_epoch) return fail(ErrorCode::content_update_stale, kContentStaleMessage);
  }

  std::optional<std::string> catalog;
  if (input.refresh_catalog || manifest.has_value()) catalog = KORVELIN_TRY(fetch_catalog_json(state, stop));

  std::optional<ContentLaneState> lane;
  {
    auto signing = state.sign_in_mutex.lock(stop);
    if (!signing) return fail(content_cancelled());
    KORVELIN_TRY(ensure_content_session_unchanged(state, session));
    lane = KORVELIN_TRY(account_content_lane(state, input.content_locale));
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
