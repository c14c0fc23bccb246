#pragma once

// The content lane store: for the account that last checked for content
// updates on this user profile, the last accepted manifest of each content
// locale, kept in "content-lanes.json" in the downloads state folder. It is
// read afresh on every call and only ever replaced whole by the atomic file
// writer, so every version on disk is complete.

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/content/content_manifest.h"
#include "core/error.h"
#include "core/json.h"

namespace korvelin {

struct ApiState;

inline constexpr std::string_view kContentLanesFileName = "content-lanes.json";
inline constexpr uint64_t kContentLanesFileLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxStoredLanes = 32;
inline constexpr std::size_t kMaxLaneFiles = 10000;

inline constexpr std::string_view kContentStateUnreadableMessage = "Local content update state is unreadable.";
inline constexpr std::string_view kContentStateUnavailableMessage = "Could not save content update state.";

struct ContentLaneState {
  std::string target;
  std::string content_locale;
  std::string deployment_id;
  uint64_t generation = 0;
  std::vector<ContentUpdateRelease> releases;  // may be empty in the file: then it counts as no lane
  std::vector<std::string> files;              // relative route paths; kept, never interpreted
  std::optional<std::string> storage_id;       // UUID text; kept, never interpreted
  bool operator==(const ContentLaneState&) const = default;
};

struct ContentLaneStore {
  std::optional<std::string> account_id;
  std::vector<ContentLaneState> lanes;
  bool operator==(const ContentLaneStore&) const = default;
};

// The path of the file; the downloads state folder's error when it has none.
Result<std::string> content_lanes_path();

// The store on disk. A file whose metadata cannot be read (a missing one)
// is the empty store; an unreadable or invalid file is an error and stays
// as it is. Nothing is written.
Result<ContentLaneStore> load_content_lanes();

// The file's text as a store, with every check `load_content_lanes` makes.
Result<ContentLaneStore> parse_content_lanes(std::string_view text);

// One lane's rules; its releases are checked as a manifest of its own locale.
Status validate_content_lane(const ContentLaneState& lane);

// The first lane of the locale with releases, when the store is this account's.
std::optional<ContentLaneState> find_account_lane(const ContentLaneStore& store, std::string_view account_id,
                                                  std::string_view locale);

// The signed-in account's lane of the locale: none when signed out, without
// an account id, or without such a lane.
Result<std::optional<ContentLaneState>> account_content_lane(ApiState& state, std::string_view locale);

// "target", "contentLocale", "deploymentId", "generation", "releases",
// "files" and, only when present, "storageId". Compact.
OrderedJson content_lane_json(const ContentLaneState& lane);
std::string serialize_content_lane(const ContentLaneState& lane);
// The file form {"accountId","lanes"}; `store.account_id` must be set.
std::string serialize_content_lanes(const ContentLaneStore& store);

// The lane a manifest becomes: no files, no storage id, no activation time.
ContentLaneState lane_from_manifest(const ContentUpdateManifest& manifest);

// Stores `lane` as the account's lane of its locale: loads the file again,
// keeps the other lanes of the same account (an other account's file is
// replaced whole), sorts the lanes by locale and writes the file atomically.
// `confirm` runs first, so a caller can make its last check there; its error
// stops the commit. Never waits: the caller commits under `sign_in_mutex`,
// which keeps commits of one process apart. The file is a copy of server
// state and has no cross-process lock: two launchers committing at once each
// write a whole file and the last one wins. A failed write is
// content_update_state_unavailable and leaves the previous file whole.
Status commit_content_lane(std::string_view account_id, ContentLaneState lane,
                           const std::function<Status()>& confirm = {});

}  // namespace korvelin
