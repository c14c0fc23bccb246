#pragma once

// The API double's model of the server event stream "/v2/launcher/events".
// Each connection takes the next scripted answer when one is queued (pieces
// in any slicing, a drop after some bytes, a stall, any status or
// Content-Type); otherwise it gets the live stream: a snapshot of the
// model's maintenance and content state, then every change as its event,
// pushed to all open live streams at once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/state/view_state.h"
#include "sim/api_double.h"

namespace korvelin::testing {

inline constexpr const char* kEventStreamTypeHeader = "text/event-stream; charset=utf-8";

// One text/event-stream event: "event: NAME", one "data:" line, a blank line.
std::string sse_event(std::string_view name, std::string_view data);

// Payload texts of the four events (schema version 1).
std::string snapshot_data(const Maintenance& maintenance, const std::vector<Content>& content);
std::string maintenance_changed_data(const Maintenance& maintenance);
std::string content_changed_data(const std::vector<Content>& content);

// A 200 text/event-stream answer whose body is `pieces`, each written on
// its own; it then ends properly (faults of the double may be set on it).
DoubleResponse event_stream_answer(std::vector<std::string> pieces,
                                   std::string content_type = kEventStreamTypeHeader);

struct EventStreamModelOptions {
  // Whether a request may open the stream (else 401); any bearer when empty.
  std::function<bool(const DoubleRequest&)> authorized;
  // Told each new deployment of the deploy control route before the stream
  // announces it, so that the content it names is served by then.
  std::function<void(const Content&)> on_deploy{};
};

class EventStreamModel {
 public:
  explicit EventStreamModel(EventStreamModelOptions options = {});

  // Registers the route. The model must outlive the double.
  void install(ApiDouble& server);
  // Registers the local control routes of the simulator (nothing checks who calls them):
  //   POST /_simulator/maintenance     {"enabled": bool, "message": text or null}
  //   POST /_simulator/content/deploy  {"contentLocale": text} (every locale when absent):
  //                                    a new deployment id and the next generation
  void install_control(ApiDouble& server);

  // Queues the answer of one upcoming connection.
  void script(DoubleResponse response);
  void script(DoubleHandler handler);
  size_t scripted_left() const;

  // Changes the live state and pushes the change to every open live stream.
  void set_maintenance(Maintenance maintenance);
  void set_content(std::vector<Content> content);
  // A keep-alive comment to every open live stream; a stream whose request
  // is no longer authorized (its token expired or was signed out) ends
  // instead, as the server closes it.
  void heartbeat();
  // Ends every open live stream (the connections close mid-stream).
  void cut_live_streams();

  Maintenance maintenance() const;
  std::vector<Content> content() const;
  // Live streams still held by a connection.
  size_t open_live_streams() const;
  // Waits until at least `count` live streams are open.
  bool wait_for_live_streams(size_t count, std::chrono::milliseconds limit) const;

 private:
  DoubleResponse answer(const DoubleRequest& request);
  DoubleResponse set_maintenance_from(const DoubleRequest& request);
  DoubleResponse deploy_from(const DoubleRequest& request);
  void push_to_live(const std::string& piece);
  size_t open_live_locked() const;

  EventStreamModelOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  std::deque<DoubleHandler> scripted_;
  struct Live {
    std::weak_ptr<DoubleStream> stream;
    DoubleRequest request;
  };
  std::vector<Live> live_;
  Maintenance maintenance_;
  std::vector<Content> content_;
  uint64_t deployments_ = 0;
};

}  // namespace korvelin::testing
