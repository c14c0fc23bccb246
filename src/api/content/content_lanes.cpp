/*
 * Keeps one account's content lanes in a JSON file, at most one lane per locale, and answers which
 * lane an account has for a locale. Loading runs in two stages: the readers turn JSON into records
 * and check only its shape, then validation checks the values, and each stage fails with its own
 * message. A commit loads the whole store through both stages, replaces one lane and writes
 * everything back, so what it writes has to pass the same checks at the next load. The account id
 * stored beside the lanes decides whether they count at all: lookups ignore another account's
 * lanes and a commit drops them.
 */
#include "api/content/content_lanes.h"

#include <algorithm>
#include <unordered_set>

#include "api/state/api_state.h"
#include "core/uuid.h"
#include "platform/app_data.h"
#include "platform/file_presence.h"
#include "security/atomic_file.h"
#include "security/limited_read.h"

namespace korvelin {
namespace {

std::unexpected<NativeError> unreadable() { return fail(ErrorCode::content_update_state_invalid, kContentStateUnreadableMessage); }
std::unexpected<NativeError> invalid() { return fail(ErrorCode::content_update_state_invalid, kContentStateInvalidMessage); }
std::unexpected<NativeError> unavailable() {
  return fail(ErrorCode::content_update_state_unavailable, kContentStateUnavailableMessage);
}

// An optional array: missing is none; a JSON null is refused like any other
// value that is not an array.
bool read_text_array(const Json& object, std::string_view key, std::vector<std::string>& out) {
  // On a refusal the entries read before the bad one stay in out, so the caller has to drop the
  // whole record, as read_lane does.
  const Json* value = json_find_member(object, key);
  if (value == nullptr) return true;
  if (!value->is_array()) return false;
  out.reserve(value->size());
  for (const Json& item : *value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// Checks presence and type only. A generation of 0 or an unknown target gets through here and is
// refused by validate_content_lane, which makes the store invalid instead of unreadable.
std::optional<ContentLaneState> read_lane(const Json& value) {
  auto target = json_string_member(value, "target");
  auto content_locale = json_string_member(value, "contentLocale");
  auto deployment_id = json_string_member(value, "deploymentId");
  auto generation = json_u64_member(value, "generation");
  if (!target || !content_locale || !deployment_id || !generation) return std::nullopt;
  ContentLaneState lane{std::move(*target), std::move(*content_locale), std::move(*deployment_id), *generation,
                        {},                 {},                         std::nullopt};
  if (!read_text_array(value, "files", lane.files)) return std::nullopt;
  // Two layers of optional: an empty outer one means the member broke its rule and refuses the
  // lane, an empty inner one means the lane has no storage id.
  auto storage_id = json_optional_string_member(value, "storageId");
  if (!storage_id) return std::nullopt;
  lane.storage_id = std::move(*storage_id);
  if (const Json* releases_member = json_find_member(value, "releases")) {
    auto releases = json_array_of(*releases_member, read_content_update_release);
    if (!releases) return std::nullopt;
    lane.releases = std::move(*releases);
  }
  return lane;
}

std::optional<ContentLaneStore> read_store(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto account_id = json_optional_string_member(value, "accountId");
  if (!account_id) return std::nullopt;
  ContentLaneStore store;
  store.account_id = std::move(*account_id);
  if (const Json* lanes_member = json_find_member(value, "lanes")) {
    auto lanes = json_array_of(*lanes_member, read_lane);  // a null is no array
    if (!lanes) return std::nullopt;
    store.lanes = std::move(*lanes);
  }
  return store;
}

}  // namespace

Result<std::string> content_lanes_path() {
  const std::string folder = KORVELIN_TRY(platform::downloads_state_dir());
  return folder + "/" + std::string(kContentLanesFileName);
}

// The rules each stored lane has to meet. They run cheapest first, and the counts are bounded
// before the loop over the files and the manifest check.
Status validate_content_lane(const ContentLaneState& lane) {
  if (lane.target != "premium" && lane.target != "free") return invalid();
  if (!is_content_locale(lane.content_locale)) return invalid();
  if (!is_uuid_text(lane.deployment_id)) return invalid();
  if (lane.generation == 0) return invalid();
  if (lane.files.size() > kMaxLaneFiles || lane.releases.size() > kMaxManifestReleases) return invalid();
  // The views point into lane.files, which stays unchanged while the set lives. A path listed
  // twice makes the insert fail and refuses the lane.
  std::unordered_set<std::string_view> files;
  files.reserve(lane.files.size());
  for (const auto& file : lane.files) {
    if (!is_relative_route_path(file) || !files.insert(file).second) return invalid();
  }
  // Releases are held to the manifest's own rules by putting the lane's fields back into a
  // manifest. A lane without releases is valid and skips this.
  if (!lane.releases.empty()) {
    const ContentUpdateManifest manifest{lane.target,     lane.content_locale, lane.deployment_id,
                                         lane.generation, std::nullopt,        lane.releases};
    KORVELIN_TRY(validate_content_update_manifest(manifest, lane.content_locale));
  }
  if (lane.storage_id && !is_uuid_text(*lane.storage_id)) return invalid();
  return {};
}

Result<ContentLaneStore> parse_content_lanes(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return unreadable();
  auto store = read_store(*json);
  if (!store) return unreadable();
  if (store->account_id && !is_uuid_text(*store->account_id)) return invalid();
  if (store->lanes.size() > kMaxStoredLanes) return invalid();
  // A second lane for the same locale refuses the whole store, since a lookup by locale would
  // otherwise depend on the order in the file.
  std::unordered_set<std::string_view> locales;
  for (const auto& lane : store->lanes) {
    KORVELIN_TRY(validate_content_lane(lane));
    if (!locales.insert(lane.content_locale).second) return invalid();
  }
  return std::move(*store);
}

Result<ContentLaneStore> load_content_lanes() {
  const std::string path = KORVELIN_TRY(content_lanes_path());
  // No file yet counts as an empty store, not an error, so the first commit can start from it.
  if (!platform::path_has_metadata(path)) return ContentLaneStore{};
  auto bytes = read_file_limited(path, kContentLanesFileLimit);
  if (!bytes) return unreadable();
  return parse_content_lanes(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

std::optional<ContentLaneState> find_account_lane(const ContentLaneStore& store, std::string_view account_id,
                                                  std::string_view locale) {
  // A store without an account, or with another one's id, answers none. A lane without releases is
  // passed over too, as if it were not there.
  if (!store.account_id || *store.account_id != account_id) return std::nullopt;
  for (const auto& lane : store.lanes) {
    if (lane.content_locale == locale && !lane.releases.empty()) return lane;
  }
  return std::nullopt;
}

// A bad locale is an error, but a missing session or an account id that is no UUID answers an
// empty success, without reading the file.
Result<std::optional<ContentLaneState>> account_content_lane(ApiState& state, std::string_view locale) {
  if (!is_content_locale(locale)) return fail(ErrorCode::validation_error, kContentLocaleInvalidMessage);
  std::string account_id;
  {
    auto session = state.session.lock();
    if (!session) return fail(ErrorCode::unexpected, kSessionStateUnavailableMessage);
    const auto& active = **session;
    if (!active || !active->view.account_id || !is_uuid_text(*active->view.account_id)) {
      return std::optional<ContentLaneState>();
    }
    // Copied out so that the session is held only for this block and not during the file read
    // below.
    account_id = *active->view.account_id;
  }
  const ContentLaneStore store = KORVELIN_TRY(load_content_lanes());
  return find_account_lane(store, account_id, locale);
}

OrderedJson content_lane_json(const ContentLaneState& lane) {
  OrderedJson json = OrderedJson::object();
  json["target"] = lane.target;
  json["contentLocale"] = lane.content_locale;
  json["deploymentId"] = lane.deployment_id;
  json["generation"] = lane.generation;
  OrderedJson releases = OrderedJson::array();
  for (const auto& release : lane.releases) releases.push_back(content_update_release_json(release));
  json["releases"] = std::move(releases);
  json["files"] = lane.files;
  // Left out rather than written as null when there is none; read_lane takes a missing member as
  // no storage id.
  if (lane.storage_id) json["storageId"] = *lane.storage_id;
  return json;
}

std::string serialize_content_lane(const ContentLaneState& lane) { return to_compact_json(content_lane_json(lane)); }

std::string serialize_content_lanes(const ContentLaneStore& store) {
  OrderedJson json = OrderedJson::object();
  json["accountId"] = store.account_id.value_or("");
  OrderedJson lanes = OrderedJson::array();
  for (const auto& lane : store.lanes) lanes.push_back(content_lane_json(lane));
  json["lanes"] = std::move(lanes);
  return to_compact_json(json);
}

ContentLaneState lane_from_manifest(const ContentUpdateManifest& manifest) {
  return {manifest.target, manifest.content_locale, manifest.deployment_id, manifest.generation,
          manifest.releases, {}, std::nullopt};
}

// Nothing is written unless confirm, the load and the path all succeed; a store that cannot be
// loaded is therefore never overwritten.
Status commit_content_lane(std::string_view account_id, ContentLaneState lane, const std::function<Status()>& confirm) {
  if (confirm) KORVELIN_TRY(confirm());
  ContentLaneStore store = KORVELIN_TRY(load_content_lanes());
  if (store.account_id && *store.account_id == account_id) {
    // Removing the old lane before adding the new one keeps one lane per locale, which
    // parse_content_lanes insists on. With lanes "de" and "fr" stored, committing "fr" for the
    // same account leaves "de" and the new "fr"; for another account it leaves only the new "fr".
    std::erase_if(store.lanes, [&](const ContentLaneState& old) { return old.content_locale == lane.content_locale; });
  } else {
    store.lanes.clear();
    store.account_id = std::string(account_id);
  }
  store.lanes.push_back(std::move(lane));
  // Sorted by locale so that the text written does not depend on the order of commits.
  std::stable_sort(store.lanes.begin(), store.lanes.end(), [](const ContentLaneState& a, const ContentLaneState& b) {
    return a.content_locale < b.content_locale;
  });
  const std::string path = KORVELIN_TRY(content_lanes_path());
  if (!write_file_atomically(path, serialize_content_lanes(store))) return unavailable();
  return {};
}

}  // namespace korvelin
