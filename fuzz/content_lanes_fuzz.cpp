// The lane file as it may be found on disk: a store that reads is valid lane
// by lane, writes back in the file form and reads again to the same value;
// its lanes keep their locales unique and each lane validates on its own.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "api/content/content_lanes.h"
#include "core/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvelin;
  auto store = parse_content_lanes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!store) {
    const auto& e = store.error();
    const bool known = (e.code == "content_update_state_invalid" &&
                        (e.message == kContentStateUnreadableMessage || e.message == kContentStateInvalidMessage)) ||
                       e.code == "content_update_manifest_invalid";
    if (!known || e.technical) std::abort();
    return 0;
  }
  if (store->lanes.size() > kMaxStoredLanes) std::abort();
  if (store->account_id && !is_uuid_text(*store->account_id)) std::abort();
  std::set<std::string> locales;
  for (const auto& lane : store->lanes) {
    if (!validate_content_lane(lane)) std::abort();
    if (!locales.insert(lane.content_locale).second) std::abort();
    // One lane alone, in the form of the status reply, reads back the same.
    ContentLaneStore single{"00000000-0000-4000-8000-000000000000", {lane}};
    auto reread = parse_content_lanes(serialize_content_lanes(single));
    if (!reread || reread->lanes.size() != 1 || reread->lanes[0] != lane) std::abort();
  }
  if (store->account_id) {
    const std::string written = serialize_content_lanes(*store);
    auto again = parse_content_lanes(written);
    if (!again || *again != *store) std::abort();
    if (serialize_content_lanes(*again) != written) std::abort();
  }
  return 0;
}
