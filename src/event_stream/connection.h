#pragma once

// The background task that keeps one request open to the server's event
// stream while a user is signed in. It follows the authentication watch
// channel: it connects with the published access token, feeds the body to
// the parser, and after every disconnect renews the token, signs the user
// out or waits a capped, jittered delay before the next attempt. A change of
// the channel ends an open connection or a delay at once.
//
// One task per application: the setup hook starts it under "event owner
// lock" and the final exit aborts it. Aborting drops whatever it waits for,
// an open request included (the client wakes at the stop request).

#include <chrono>
#include <expected>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/state/api_state.h"
#include "api/net/http_client.h"
#include "core/task_runtime.h"
#include "core/watch_channel.h"
#include "event_stream/disconnect_reason.h"

namespace korvelin {

inline constexpr std::string_view kEventStreamPath = "/v2/launcher/events";
inline constexpr std::string_view kEventStreamContentType = "text/event-stream";
// A connection that lasted this long (counted from the moment its token was
// read) starts the backoff afresh.
inline constexpr std::chrono::seconds kBackoffResetAfter{60};

using TokenReceiver = WatchReceiver<std::optional<std::string>>;

// Where the task takes its time, randomness and log from; tests inject them.
struct StreamEnvironment {
  // A 32-bit number from the operating system; when no source works, the
  // system's error number of the last one tried.
  std::function<std::expected<uint32_t, int>()> random;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Waits for `delay` or a change of the channel, whichever comes first.
  std::function<WatchWait(TokenReceiver&, std::stop_token, std::chrono::milliseconds delay)> wait;
  std::function<void(std::string_view line)> log;
};
const StreamEnvironment& system_stream_environment();

// The delay after a disconnect: min(2^min(n,5), 30) x (750 + r mod 501) ms.
std::chrono::milliseconds reconnect_delay(uint32_t attempt, uint32_t random);

// Whether a 2xx answer's Content-Type may carry an event stream: printable
// ASCII or tab only, and the first 17 bytes exactly "text/event-stream".
bool event_stream_content_type_ok(const std::string* content_type);

// The follow-up after a 403: signs out when the session still holds the
// stream token. Waits for `sign_in_mutex`; nothing when `stop` fires first.
void handle_auth_terminal(ApiState& state, const std::string& stream_token, std::stop_token stop);

// The task's loop. Runs until the channel closes (its sender, in the state,
// is gone), the state is gone or `stop` is requested. It holds the state
// only while an attempt runs, never while it waits for a token or a delay.
void event_stream_task(std::weak_ptr<ApiState> state, TokenReceiver tokens, std::stop_token stop,
                       const StreamEnvironment& environment = system_stream_environment());

// Starts the task on the runtime with a receiver that counts the channel's
// current value as seen.
TaskHandle spawn_event_stream(const std::shared_ptr<ApiState>& state,
                              const StreamEnvironment& environment = system_stream_environment());

}  // namespace korvelin
