#pragma once

// The upper layer of the event-stream reader: the four known events, their
// JSON payloads and how they change the two view states. One parser lives
// for one connection; the stream task feeds it the body chunk by chunk.
//
// Lock order while an event is applied: "maintenance lock", then the watch
// channel's value (read and released at once), then "content view lock",
// and inside the emits "maintenance app lock" -- the order in which
// `set_auth_state` takes them. So an event is either applied whole before a
// sign-in change is published, or skipped after it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/state/api_state.h"
#include "api/state/view_state.h"
#include "event_stream/disconnect_reason.h"
#include "event_stream/tokenizer.h"

namespace korvelin {

enum class StreamEventKind { snapshot, content_changed, maintenance_changed, launcher_release_changed };

// The event of a name, compared byte for byte; none for every other name.
std::optional<StreamEventKind> stream_event_kind(std::string_view name);

struct Release {
  std::string channel;
  std::string platform;
  std::optional<std::string> version;
  bool operator==(const Release&) const = default;
};

struct Payload {
  uint32_t schema_version = 0;
  std::optional<Maintenance> maintenance;
  std::optional<std::vector<Content>> content;
  std::optional<Release> launcher_release;
  bool operator==(const Payload&) const = default;
};

inline constexpr uint32_t kSupportedSchemaVersion = 1;

// Reads the data of a known event: one JSON value of type Payload (read with
// the strict reader), schema version 1, and the parts its kind requires.
std::variant<Payload, DisconnectReason> decode_stream_payload(StreamEventKind kind, std::string_view data);

// How applying an event ended.
enum class ApplyOutcome {
  applied,  // the views were compared and changed where they differ
  skipped,  // the stream token is no longer the published one: nothing changed
};

// A view-state lock found poisoned while applying; the stream task ends.
struct PoisonedViewLock {
  const char* lock_name;
};

std::variant<ApplyOutcome, PoisonedViewLock> apply_stream_event(ApiState& state, const std::string& stream_token,
                                                                StreamEventKind kind, const Payload& payload);

// What feeding one chunk came to.
struct StreamGoesOn {};
using FeedResult = std::variant<StreamGoesOn, DisconnectReason, PoisonedViewLock>;

inline constexpr size_t kStreamSliceBytes = 8192;

class EventStreamParser {
 public:
  EventStreamParser(ApiState& state, std::string stream_token);

  // Works the chunk in slices of at most 8192 bytes: the events completed in
  // a slice are read first and applied only when the whole slice read
  // cleanly; a reason discards that slice's events. Events of earlier slices
  // stay applied.
  FeedResult feed(std::string_view chunk);

 private:
  struct Queued {
    StreamEventKind kind;
    Payload payload;
  };
  FeedResult feed_slice(std::string_view slice);

  ApiState& state_;
  std::string stream_token_;
  EventTokenizer tokenizer_;
  std::vector<Queued> queue_;
  bool snapshot_seen_ = false;
};

}  // namespace korvelin
