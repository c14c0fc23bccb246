#include "event_stream/connection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "api/auth/session.h"
#include "api/auth/session_file.h"
#include "core/log.h"
#include "core/random.h"
#include "event_stream/apply.h"

namespace korvelin {
namespace {

using ConnectionEnd = std::variant<DisconnectReason, PoisonedViewLock>;

constexpr uint32_t kMaxBackoffExponent = 5;
constexpr uint32_t kMaxBackoffFactor = 30;
constexpr uint32_t kBaseDelayMs = 750;
constexpr uint32_t kJitterSpanMs = 501;

std::expected<uint32_t, int> os_random_u32() {
  std::array<uint8_t, 4> bytes{};
  if (!fill_random(bytes)) return std::unexpected(errno);
  uint32_t value = 0;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// One attempt: the request, its answer's head and then the body through a
// fresh parser, until something ends it.
ConnectionEnd run_connection(ApiState& state, const std::string& token, std::stop_token stop) {
  HttpRequest request;
  request.url = state.api_base + std::string(kEventStreamPath);
  request.headers = {{"Accept", std::string(kEventStreamContentType)}, {"Authorization", "Bearer " + token}};
  auto response = state.event_http.send(std::move(request), stop);
  if (!response) return DisconnectReason::network;
  const int status = response->status();
  if (status == 401) return DisconnectReason::auth_expired;
  if (status == 403) return DisconnectReason::auth_terminal;
  if (status < 200 || status > 299) return DisconnectReason::server;
  if (!event_stream_content_type_ok(response->header("Content-Type"))) return DisconnectReason::content_type;

  EventStreamParser parser(state, token);
  for (;;) {
    auto chunk = response->next_chunk(stop);
    if (!chunk) return DisconnectReason::network;
    if (!*chunk) return DisconnectReason::closed;
    if ((*chunk)->empty()) continue;
    FeedResult fed = parser.feed(**chunk);
    if (auto* reason = std::get_if<DisconnectReason>(&fed)) return *reason;
    if (auto* poisoned = std::get_if<PoisonedViewLock>(&fed)) return *poisoned;
  }
}

// Runs the attempt with a stop token that also fires as soon as the channel
// moves on (a new value or its close), so that a sign-in change drops the
// open request at once.
ConnectionEnd race_with_channel(TokenReceiver& tokens, std::stop_token stop,
                                const std::function<ConnectionEnd(std::stop_token)>& attempt) {
  std::stop_source attempt_stop;
  std::stop_callback forward(stop, [&attempt_stop] { attempt_stop.request_stop(); });
  std::jthread watcher([&attempt_stop, watch = tokens](std::stop_token own) mutable {
    const WatchWait waited = watch.changed(own);
    if (waited == WatchWait::changed || waited == WatchWait::closed) attempt_stop.request_stop();
  });
  ConnectionEnd end = attempt(attempt_stop.get_token());
  watcher.request_stop();
  watcher.join();
  return end;
}

// Whether the channel moved on since this receiver last read it, without waiting.
WatchWait channel_now(TokenReceiver& tokens) { return tokens.changed({}, std::chrono::steady_clock::now()); }

}  // namespace

const StreamEnvironment& system_stream_environment() {
  static const StreamEnvironment environment{
      os_random_u32,
      [] { return std::chrono::steady_clock::now(); },
      [](TokenReceiver& tokens, std::stop_token stop, std::chrono::milliseconds delay) {
        return tokens.changed(stop, std::chrono::steady_clock::now() + delay);
      },
      diag_line,
  };
  return environment;
}

std::chrono::milliseconds reconnect_delay(uint32_t attempt, uint32_t random) {
  const uint32_t factor = std::min<uint32_t>(1u << std::min(attempt, kMaxBackoffExponent), kMaxBackoffFactor);
  return std::chrono::milliseconds(uint64_t{factor} * (kBaseDelayMs + random % kJitterSpanMs));
}

bool event_stream_content_type_ok(const std::string* content_type) {
  if (content_type == nullptr || content_type->empty()) return false;
  for (unsigned char c : *content_type) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return content_type->starts_with(kEventStreamContentType);
}

void handle_auth_terminal(ApiState& state, const std::string& stream_token, std::stop_token stop) {
  auto mutex = state.sign_in_mutex.lock(stop);
  if (!mutex) return;
  auto current = current_access_token(state);
  if (!current || *current != stream_token) return;
  if (auto session = state.session.lock()) **session = std::nullopt;
  (void)remove_saved_session();
  set_auth_state(state, std::nullopt);
}

void event_stream_task(std::weak_ptr<ApiState> weak_state, TokenReceiver tokens, std::stop_token stop,
                       const StreamEnvironment& environment) {
  uint32_t attempt = 0;
  while (!stop.stop_requested()) {
    const std::optional<std::string> token = tokens.borrow_and_update();
    if (!token) {
      if (tokens.changed(stop) != WatchWait::changed) return;
      attempt = 0;
      continue;
    }

    bool log_line = true;
    {
      const std::shared_ptr<ApiState> state = weak_state.lock();
      if (!state) return;
      const auto started = environment.now();
      const ConnectionEnd end = race_with_channel(
          tokens, stop, [&](std::stop_token attempt_stop) { return run_connection(*state, *token, attempt_stop); });
      if (stop.stop_requested()) return;
      const WatchWait channel = channel_now(tokens);
      if (channel == WatchWait::closed) return;
      if (channel == WatchWait::changed) {
        attempt = 0;
        continue;
      }
      if (auto* poisoned = std::get_if<PoisonedViewLock>(&end)) {
        environment.log(std::string("[korvelin-events] stopped reason=lock_poisoned lock=\"") + poisoned->lock_name +
                        "\"");
        return;
      }
      const DisconnectReason reason = std::get<DisconnectReason>(end);
      if (environment.now() - started >= kBackoffResetAfter) attempt = 0;
      switch (reason) {
        case DisconnectReason::closed:
          stream_access_token(*state, *token, StreamRenewal::when_due, stop);
          break;
        case DisconnectReason::auth_expired:
          stream_access_token(*state, *token, StreamRenewal::forced, stop);
          break;
        case DisconnectReason::auth_terminal:
          handle_auth_terminal(*state, *token, stop);
          // Signed out, or another token installed: read the channel again
          // at once. When nothing could be cleared and the channel still
          // holds this token (the session unreadable), reconnecting at once
          // would ask a server that keeps refusing again and again, so the
          // usual delay paces it.
          if (stop.stop_requested() || channel_now(tokens) != WatchWait::timed_out) continue;
          log_line = false;
          break;
        // Every other end reconnects after the usual delay.
        case DisconnectReason::network:
        case DisconnectReason::server:
        case DisconnectReason::content_type:
        case DisconnectReason::oversized_event:
        case DisconnectReason::invalid_utf8:
        case DisconnectReason::invalid_json:
        case DisconnectReason::unsupported_schema:
        case DisconnectReason::incomplete_snapshot:
        case DisconnectReason::incomplete_event:
        case DisconnectReason::snapshot_required:
          break;
      }
      if (stop.stop_requested()) return;
      if (log_line) {
        environment.log("[korvelin-events] disconnected reason=" + std::string(disconnect_reason_text(reason)));
      }
    }

    const std::expected<uint32_t, int> random = environment.random();
    if (!random) {
      environment.log("[korvelin-events] stopped reason=random_unavailable errno=" + std::to_string(random.error()) +
                      " (" + std::generic_category().message(random.error()) + ")");
      return;
    }
    const auto delay = reconnect_delay(attempt, *random);
    if (attempt != UINT32_MAX) ++attempt;
    const WatchWait waited = environment.wait(tokens, stop, delay);
    if (waited == WatchWait::closed || waited == WatchWait::stopped) return;
  }
}

TaskHandle spawn_event_stream(const std::shared_ptr<ApiState>& state, const StreamEnvironment& environment) {
  TokenReceiver tokens = state->auth_watch.subscribe();
  return task_runtime().spawn(
      [weak = std::weak_ptr<ApiState>(state), tokens = std::move(tokens), environment](std::stop_token stop) mutable {
        event_stream_task(weak, std::move(tokens), stop, environment);
      });
}

}  // namespace korvelin
