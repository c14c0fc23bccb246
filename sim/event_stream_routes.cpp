/*
 * Answers the launcher's event stream from maintenance and content state held in memory. A
 * connection takes a queued scripted answer first; otherwise it is authorized, given a snapshot
 * and remembered by a weak reference, so that its entry expires when the connection lets go. The
 * setters, which the control routes also use, push the whole new value rather than a difference.
 * One non-recursive mutex guards the queue, the streams and the state, and covers a change
 * together with its push, so that streams see changes in the order they were made.
 */
#include "sim/event_stream_routes.h"

#include <algorithm>
#include <cstdio>

#include "core/json.h"

namespace korvelin::testing {
namespace {

// A missing message is written as null, so the member is present either way.
OrderedJson maintenance_json(const Maintenance& maintenance) {
  OrderedJson out = OrderedJson::object();
  out["enabled"] = maintenance.enabled;
  out["message"] = maintenance.message ? OrderedJson(*maintenance.message) : OrderedJson(nullptr);
  return out;
}

// The same entries as the content view writes them.
OrderedJson content_json(const std::vector<Content>& content) {
  // Parsed back from its text so that it nests as JSON values; the bare text would become one
  // quoted string.
  return OrderedJson::parse(serialize_content_list(content));
}

OrderedJson payload() {
  OrderedJson out = OrderedJson::object();
  out["schemaVersion"] = 1;
  return out;
}

}  // namespace

// The blank line ends the event, so `data` must hold no line break of its own; JSON text escapes
// those inside strings. "ping" with "{}" gives "event: ping\ndata: {}\n\n".
std::string sse_event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

std::string snapshot_data(const Maintenance& maintenance, const std::vector<Content>& content) {
  OrderedJson out = payload();
  out["maintenance"] = maintenance_json(maintenance);
  out["content"] = content_json(content);
  out["launcherRelease"] = OrderedJson{{"channel", "stable"}, {"platform", "windows-x86_64"}, {"version", nullptr}};
  return to_compact_json(out);
}

std::string maintenance_changed_data(const Maintenance& maintenance) {
  OrderedJson out = payload();
  out["maintenance"] = maintenance_json(maintenance);
  return to_compact_json(out);
}

std::string content_changed_data(const std::vector<Content>& content) {
  OrderedJson out = payload();
  out["content"] = content_json(content);
  return to_compact_json(out);
}

DoubleResponse event_stream_answer(std::vector<std::string> pieces, std::string content_type) {
  DoubleResponse response;
  response.status = 200;
  // An empty type leaves the header out altogether.
  if (!content_type.empty()) response.headers.push_back({"Content-Type", std::move(content_type)});
  response.headers.push_back({"Cache-Control", "no-store"});
  response.chunks = std::move(pieces);
  response.framing = Framing::chunked;
  return response;
}

EventStreamModel::EventStreamModel(EventStreamModelOptions options) : options_(std::move(options)) {}

void EventStreamModel::install(ApiDouble& server) {
  server.route("GET", "/v2/launcher/events", [this](const DoubleRequest& request) { return answer(request); });
}

void EventStreamModel::install_control(ApiDouble& server) {
  server.route("POST", "/_simulator/maintenance", [this](const DoubleRequest& r) { return set_maintenance_from(r); });
  server.route("POST", "/_simulator/content/deploy", [this](const DoubleRequest& r) { return deploy_from(r); });
}

DoubleResponse EventStreamModel::set_maintenance_from(const DoubleRequest& request) {
  auto body = parse_json_strict(request.body);
  if (!body || !body->is_object()) return DoubleResponse::error(400, "validation_error", "Send a JSON object.");
  auto enabled = json_bool_member(*body, "enabled");
  if (!enabled) return DoubleResponse::error(400, "validation_error", "\"enabled\" must be true or false.");
  set_maintenance({*enabled, json_string_member(*body, "message")});
  return DoubleResponse::json(200, maintenance_changed_data(maintenance()));
}

DoubleResponse EventStreamModel::deploy_from(const DoubleRequest& request) {
  // Stays empty when the body is empty or names no locale; the loop below then takes every entry.
  std::optional<std::string> locale;
  if (!request.body.empty()) {
    auto body = parse_json_strict(request.body);
    if (!body || !body->is_object()) return DoubleResponse::error(400, "validation_error", "Send a JSON object.");
    locale = json_string_member(*body, "contentLocale");
  }
  // Works on a copy, because content() and set_content() lock the mutex themselves. on_deploy is
  // also called without it, so the callback may use the model.
  std::vector<Content> content = this->content();
  bool changed = false;
  for (Content& entry : content) {
    if (locale && entry.content_locale != *locale) continue;
    char id[40];
    uint64_t number;
    {
      std::lock_guard lock(mutex_);
      // Counted per entry, so two locales deployed by one request get different ids.
      number = ++deployments_;
    }
    // The counter fills the last group with leading zeros: 1 gives "000000000001". The id then has
    // 36 characters and fits the buffer with its terminator.
    std::snprintf(id, sizeof id, "5e1f0c2a-7d3b-4c6e-9a8f-%012llu", static_cast<unsigned long long>(number));
    entry.deployment_id = id;
    entry.generation += 1;
    changed = true;
    if (options_.on_deploy) options_.on_deploy(entry);
  }
  // Without a match the state stays as it was and no event goes out.
  if (!changed) return DoubleResponse::error(404, "not_found", "No content of that locale.");
  set_content(content);
  return DoubleResponse::json(200, content_changed_data(content));
}

void EventStreamModel::script(DoubleResponse response) {
  script([response = std::move(response)](const DoubleRequest&) { return response; });
}

void EventStreamModel::script(DoubleHandler handler) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(handler));
}

// A handler leaves the queue before it runs, so one still answering is no longer counted.
size_t EventStreamModel::scripted_left() const {
  std::lock_guard lock(mutex_);
  return scripted_.size();
}

DoubleResponse EventStreamModel::answer(const DoubleRequest& request) {
  std::unique_lock lock(mutex_);
  if (!scripted_.empty()) {
    DoubleHandler next = std::move(scripted_.front());
    scripted_.pop_front();
    // Released before the handler runs, so that it may call the model, or block, without holding
    // up other connections.
    lock.unlock();
    return next(request);
  }
  // Called with the mutex held, here and in heartbeat(), so `authorized` must not call the model's
  // locking methods.
  if (options_.authorized && !options_.authorized(request)) {
    return DoubleResponse::error(401, "unauthorized", "Sign in again.");
  }
  auto stream = std::make_shared<DoubleStream>();
  // The snapshot goes in before the stream joins live_, under the same lock, so a concurrent
  // change is either part of the snapshot or follows it as an event.
  stream->push(sse_event("snapshot", snapshot_data(maintenance_, content_)));
  // Expired entries are removed here; the other methods just skip them.
  std::erase_if(live_, [](const Live& live) { return live.stream.expired(); });
  live_.push_back({stream, request});
  opened_.notify_all();
  DoubleResponse response = event_stream_answer({});
  response.stream = std::move(stream);
  return response;
}

// The caller must hold the mutex. Locking the weak reference keeps a stream alive during the push,
// or gives null once its connection has gone.
void EventStreamModel::push_to_live(const std::string& piece) {
  for (const Live& live : live_) {
    if (auto stream = live.stream.lock()) stream->push(piece);
  }
}

void EventStreamModel::set_maintenance(Maintenance maintenance) {
  std::lock_guard lock(mutex_);
  maintenance_ = std::move(maintenance);
  push_to_live(sse_event("maintenance_changed", maintenance_changed_data(maintenance_)));
}

void EventStreamModel::set_content(std::vector<Content> content) {
  std::lock_guard lock(mutex_);
  content_ = std::move(content);
  push_to_live(sse_event("content_changed", content_changed_data(content_)));
}

void EventStreamModel::heartbeat() {
  std::lock_guard lock(mutex_);
  for (const Live& live : live_) {
    auto stream = live.stream.lock();
    if (!stream) continue;
    // Judged anew from the request that opened the stream.
    if (options_.authorized && !options_.authorized(live.request)) {
      stream->finish();
    } else {
      stream->push(": heartbeat\n\n");
    }
  }
}

// The entries stay in live_ until their connections release the streams, so open_live_streams()
// may still count them right afterwards.
void EventStreamModel::cut_live_streams() {
  std::lock_guard lock(mutex_);
  for (const Live& live : live_) {
    if (auto stream = live.stream.lock()) stream->cut();
  }
}

Maintenance EventStreamModel::maintenance() const {
  std::lock_guard lock(mutex_);
  return maintenance_;
}

std::vector<Content> EventStreamModel::content() const {
  std::lock_guard lock(mutex_);
  return content_;
}

size_t EventStreamModel::open_live_locked() const {
  return static_cast<size_t>(
      std::count_if(live_.begin(), live_.end(), [](const Live& live) { return !live.stream.expired(); }));
}

size_t EventStreamModel::open_live_streams() const {
  std::lock_guard lock(mutex_);
  return open_live_locked();
}

bool EventStreamModel::wait_for_live_streams(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The count is tested before the first wait too, so streams already open satisfy it at once;
  // false means the limit passed first.
  return opened_.wait_for(lock, limit, [&] { return open_live_locked() >= count; });
}

}  // namespace korvelin::testing
