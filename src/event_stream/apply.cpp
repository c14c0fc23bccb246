#include "event_stream/apply.h"

#include <limits>
#include <utility>

#include "core/json.h"

namespace korvelin {
namespace {

// Each reader answers nullopt for a value of the wrong type or shape.

std::optional<Maintenance> read_maintenance(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Maintenance maintenance;
  auto enabled = json_bool_member(value, "enabled");
  auto message = json_optional_string_member(value, "message");
  if (!enabled || !message) return std::nullopt;
  maintenance.enabled = *enabled;
  maintenance.message = std::move(*message);
  return maintenance;
}

std::optional<Content> read_content(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto target = json_string_member(value, "target");
  auto locale = json_string_member(value, "contentLocale");
  auto deployment = json_string_member(value, "deploymentId");
  auto generation = json_u64_member(value, "generation");
  if (!target || !locale || !deployment || !generation) return std::nullopt;
  return Content{std::move(*target), std::move(*locale), std::move(*deployment), *generation};
}

std::optional<std::vector<Content>> read_content_list(const Json& value) { return json_array_of(value, read_content); }

std::optional<Release> read_release(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto channel = json_string_member(value, "channel");
  auto platform = json_string_member(value, "platform");
  auto version = json_optional_string_member(value, "version");
  if (!channel || !platform || !version) return std::nullopt;
  return Release{std::move(*channel), std::move(*platform), std::move(*version)};
}

// An optional part: absent when missing or null, an error when present in
// another shape.
template <typename T, typename Reader>
bool read_part(const Json& object, std::string_view key, Reader reader, std::optional<T>& out) {
  const Json* value = json_member(object, key);
  if (value == nullptr) return true;
  out = reader(*value);
  return out.has_value();
}

bool same_content_list(const std::vector<Content>& a, const std::vector<Content>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].generation != b[i].generation || a[i].target != b[i].target ||
        a[i].content_locale != b[i].content_locale || a[i].deployment_id != b[i].deployment_id) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<StreamEventKind> stream_event_kind(std::string_view name) {
  if (name == "snapshot") return StreamEventKind::snapshot;
  if (name == "content_changed") return StreamEventKind::content_changed;
  if (name == "maintenance_changed") return StreamEventKind::maintenance_changed;
  if (name == "launcher_release_changed") return StreamEventKind::launcher_release_changed;
  return std::nullopt;
}

std::variant<Payload, DisconnectReason> decode_stream_payload(StreamEventKind kind, std::string_view data) {
  auto parsed = parse_json_strict(data);
  if (!parsed || !parsed->is_object()) return DisconnectReason::invalid_json;
  const Json& object = *parsed;

  Payload payload;
  const Json* schema = json_member(object, "schemaVersion");
  if (schema == nullptr || !schema->is_number_unsigned()) return DisconnectReason::invalid_json;
  const auto version = schema->get<uint64_t>();
  if (version > std::numeric_limits<uint32_t>::max()) return DisconnectReason::invalid_json;
  payload.schema_version = static_cast<uint32_t>(version);
  if (!read_part(object, "maintenance", read_maintenance, payload.maintenance) ||
      !read_part(object, "content", read_content_list, payload.content) ||
      !read_part(object, "launcherRelease", read_release, payload.launcher_release)) {
    return DisconnectReason::invalid_json;
  }

  if (payload.schema_version != kSupportedSchemaVersion) return DisconnectReason::unsupported_schema;
  switch (kind) {
    case StreamEventKind::snapshot:
      if (!payload.maintenance || !payload.content || !payload.launcher_release) {
        return DisconnectReason::incomplete_snapshot;
      }
      break;
    case StreamEventKind::content_changed:
      if (!payload.content) return DisconnectReason::incomplete_event;
      break;
    case StreamEventKind::maintenance_changed:
      if (!payload.maintenance) return DisconnectReason::incomplete_event;
      break;
    case StreamEventKind::launcher_release_changed:
      if (!payload.launcher_release) return DisconnectReason::incomplete_event;
      break;
  }
  return payload;
}

std::variant<ApplyOutcome, PoisonedViewLock> apply_stream_event(ApiState& state, const std::string& stream_token,
                                                                StreamEventKind kind, const Payload& payload) {
  auto maintenance = state.maintenance_view.lock();
  if (!maintenance) return PoisonedViewLock{kMaintenanceLock};
  const bool current = state.auth_watch.borrow() == std::optional<std::string>(stream_token);
  if (!current) return ApplyOutcome::skipped;

  const bool uses_maintenance = kind == StreamEventKind::snapshot || kind == StreamEventKind::maintenance_changed;
  if (uses_maintenance && payload.maintenance && (*maintenance)->state != payload.maintenance) {
    (*maintenance)->state = payload.maintenance;
    (*maintenance)->revision += 1;
    emit_maintenance_state(state, **maintenance);
  }

  const bool uses_content = kind == StreamEventKind::snapshot || kind == StreamEventKind::content_changed;
  if (uses_content && payload.content) {
    auto content = state.content_view.lock();
    if (!content) return PoisonedViewLock{kContentViewLock};
    ContentView& view = **content;
    const bool replace = kind == StreamEventKind::snapshot || !view.state ||
                         !same_content_list(*view.state, *payload.content);
    if (replace) {
      view.state = payload.content;
      view.recovery = kind == StreamEventKind::snapshot;
      view.revision += 1;
      emit_content_state(state, view);
    }
  }
  return ApplyOutcome::applied;
}

EventStreamParser::EventStreamParser(ApiState& state, std::string stream_token)
    : state_(state), stream_token_(std::move(stream_token)) {}

FeedResult EventStreamParser::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::string_view slice = chunk.substr(0, kStreamSliceBytes);
    chunk.remove_prefix(slice.size());
    FeedResult result = feed_slice(slice);
    if (!std::holds_alternative<StreamGoesOn>(result)) return result;
  }
  return StreamGoesOn{};
}

FeedResult EventStreamParser::feed_slice(std::string_view slice) {
  queue_.clear();
  for (;;) {
    const EventTokenizer::Step step = tokenizer_.next(slice);
    if (step == EventTokenizer::Step::need_more) break;
    if (step == EventTokenizer::Step::failed) return tokenizer_.failure();
    const auto kind = stream_event_kind(tokenizer_.name());
    if (!kind) continue;
    auto decoded = decode_stream_payload(*kind, tokenizer_.data());
    if (auto* reason = std::get_if<DisconnectReason>(&decoded)) return *reason;
    queue_.push_back({*kind, std::move(std::get<Payload>(decoded))});
  }
  for (const Queued& event : queue_) {
    if (!snapshot_seen_ && event.kind != StreamEventKind::snapshot) return DisconnectReason::snapshot_required;
    snapshot_seen_ = true;
    auto outcome = apply_stream_event(state_, stream_token_, event.kind, event.payload);
    if (auto* poisoned = std::get_if<PoisonedViewLock>(&outcome)) return *poisoned;
  }
  queue_.clear();
  return StreamGoesOn{};
}

}  // namespace korvelin
