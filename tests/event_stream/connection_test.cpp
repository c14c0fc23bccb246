#include "event_stream/connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/auth/auth_wire.h"
#include "api/identity/device_identity.h"
#include "api/auth/session.h"
#include "sim/event_stream_routes.h"
#include "support/signin_fixture.h"

namespace korvelin {
namespace {

using testing::DoubleRequest;
using testing::DoubleResponse;
using testing::event_stream_answer;
using testing::Fault;
using testing::sse_event;
using namespace std::chrono_literals;

constexpr auto kPatience = 20s;  // an upper bound for waits on other threads, never a measured time

// Waits, without a time assertion, until `ready` holds.
bool eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the task did with its injected clock, random source, delays and log.
struct Recorder {
  std::mutex mutex;
  std::deque<uint32_t> randoms;               // answered in turn; 0 when used up
  std::optional<int> random_failure;          // the random source fails with this error number
  std::deque<std::chrono::milliseconds> now;  // answered in turn; the last one stays
  std::chrono::milliseconds last_now{0};
  std::vector<std::chrono::milliseconds> delays;
  std::vector<WatchWait> delay_ends;
  std::vector<std::string> lines;
  const std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();

  StreamEnvironment environment() {
    return {
        [this]() -> std::expected<uint32_t, int> {
          std::lock_guard lock(mutex);
          if (random_failure) return std::unexpected(*random_failure);
          if (randoms.empty()) return 0;
          const uint32_t r = randoms.front();
          randoms.pop_front();
          return r;
        },
        [this] {
          std::lock_guard lock(mutex);
          if (!now.empty()) {
            last_now = now.front();
            now.pop_front();
          }
          return base + last_now;
        },
        // The delay "passes" at once unless the channel moved on first.
        [this](TokenReceiver& tokens, std::stop_token, std::chrono::milliseconds delay) {
          const WatchWait end = tokens.has_changed() ? WatchWait::changed : WatchWait::timed_out;
          std::lock_guard lock(mutex);
          delays.push_back(delay);
          delay_ends.push_back(end);
          return end;
        },
        [this](std::string_view line) {
          std::lock_guard lock(mutex);
          lines.emplace_back(line);
        },
    };
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<std::chrono::milliseconds> waited() {
    std::lock_guard lock(mutex);
    return delays;
  }
};

std::string reason_line(std::string_view reason) { return "[korvelin-events] disconnected reason=" + std::string(reason); }

class EventStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events.install(*world.server);
    use_event_client(400ms);
  }
  void TearDown() override { stop_task(); }

  // The event client as start-up builds it, with a read limit short enough for stalls.
  void use_event_client(std::chrono::milliseconds read_limit) {
    auto options = http_profile_options(HttpProfile::event_stream, world.server->wiring());
    options.read_limit = read_limit;
    state->event_http = HttpClient::create(options).value();
  }

  void start_task() { task = spawn_event_stream(state, recorder.environment()); }
  void stop_task() {
    if (!task) return;
    task.abort();
    EXPECT_TRUE(task.wait_for(kPatience));
    task = {};
  }

  // Signs alice in as the sign-in commands do; the new token is published.
  std::string sign_in(bool take_mutex = true) {
    std::optional<AsyncMutex::Guard> mutex;
    if (take_mutex) mutex = state->sign_in_mutex.lock();
    auto lock = acquire_sign_in_lock();
    EXPECT_TRUE(lock.has_value());
    const LoginInput input{testing::kAliceName, testing::kAlicePassword, "test pc"};
    ApiRequest login{.method = "POST",
                     .path = kLoginPath,
                     .label = "login",
                     .body = login_body(input, load_or_create_device_identity().value().public_key_text())};
    auto sent = send_to_api(api_endpoint(*state), login, {});
    auto view = establish_session(*state, read_login_response(std::move(sent.value())).value());
    EXPECT_TRUE(view.has_value());
    return current_access_token(*state).value();
  }

  std::vector<DoubleRequest> stream_requests() const {
    std::vector<DoubleRequest> out;
    for (auto& request : world.server->journal()) {
      if (request.path == kEventStreamPath) out.push_back(request);
    }
    return out;
  }
  std::string bearer_of(const DoubleRequest& request) const {
    const std::string* value = request.header("Authorization");
    return value ? *value : "";
  }
  uint64_t maintenance_revision() { return state->maintenance_view.lock_or_die(kMaintenanceLock)->revision; }

  testing::SignInWorld world;
  testing::EventStreamModel events;
  std::shared_ptr<ApiState> state{world.new_state()};
  Recorder recorder;
  TaskHandle task;
};

TEST(EventStreamRules, BackoffTableAndContentTypeCheck) {
  struct Row {
    uint32_t attempt;
    int64_t low, high;
  };
  for (const Row& row : {Row{0, 750, 1250}, Row{1, 1500, 2500}, Row{2, 3000, 5000}, Row{3, 6000, 10000},
                         Row{4, 12000, 20000}, Row{5, 22500, 37500}, Row{6, 22500, 37500},
                         Row{UINT32_MAX, 22500, 37500}}) {
    EXPECT_EQ(reconnect_delay(row.attempt, 0).count(), row.low) << row.attempt;
    EXPECT_EQ(reconnect_delay(row.attempt, 500).count(), row.high) << row.attempt;
    EXPECT_EQ(reconnect_delay(row.attempt, 501), reconnect_delay(row.attempt, 0)) << row.attempt;
  }
  EXPECT_EQ(reconnect_delay(1, UINT32_MAX).count(), 2 * (750 + UINT32_MAX % 501));

  const std::string accepted[] = {"text/event-stream", "text/event-stream; charset=utf-8", "text/event-stream\tx"};
  for (const std::string& value : accepted) EXPECT_TRUE(event_stream_content_type_ok(&value)) << value;
  const std::string refused[] = {"", "TEXT/EVENT-STREAM", "text/event-strea", "text/event-stream\x7F",
                                 "text/event-stream; q=\xC3\xA9", "application/json"};
  for (const std::string& value : refused) EXPECT_FALSE(event_stream_content_type_ok(&value)) << value;
  EXPECT_FALSE(event_stream_content_type_ok(nullptr));
}

TEST_F(EventStreamTest, EachDisconnectReasonLogsOnceAndBacksOff) {
  const std::string snapshot = sse_event("snapshot", testing::snapshot_data({false, std::nullopt}, {}));
  struct Row {
    DoubleResponse answer;
    const char* reason;
  };
  auto with_fault = [](DoubleResponse response, Fault fault, uint64_t after) {
    response.fault = fault;
    response.fault_after = after;
    return response;
  };
  std::vector<Row> rows = {
      {DoubleResponse::error(500, "server_error"), "server"},
      {DoubleResponse::error(404, "not_found"), "server"},
      {DoubleResponse::redirect(302, "https://127.0.0.1:1/elsewhere"), "server"},
      {event_stream_answer({snapshot}, "TEXT/EVENT-STREAM"), "content_type"},
      {event_stream_answer({snapshot}, ""), "content_type"},
      {event_stream_answer({snapshot}, "text/event-stream\xC3\xA9"), "content_type"},
      {event_stream_answer({}), "closed"},
      {event_stream_answer({snapshot, ": heartbeat\n\n"}), "closed"},
      {event_stream_answer({":" + std::string(70000, 'x')}), "oversized_event"},
      {event_stream_answer({": \xFF\n"}), "invalid_utf8"},
      {event_stream_answer({sse_event("snapshot", "{\"schemaVersion\":1")}), "invalid_json"},
      {event_stream_answer({sse_event("snapshot", "{\"schemaVersion\":2}")}), "unsupported_schema"},
      {event_stream_answer({sse_event("snapshot", "{\"schemaVersion\":1}")}), "incomplete_snapshot"},
      {event_stream_answer({snapshot, sse_event("content_changed", "{\"schemaVersion\":1}")}), "incomplete_event"},
      {event_stream_answer({sse_event("content_changed", "{\"schemaVersion\":1,\"content\":[]}")}), "snapshot_required"},
      {with_fault(event_stream_answer({snapshot + snapshot}), Fault::close, snapshot.size() + 5), "network"},
      {with_fault(event_stream_answer({snapshot}), Fault::stall, snapshot.size()), "network"},
      {with_fault(event_stream_answer({}), Fault::stall_before_head, 0), "network"},
  };
  for (Row& row : rows) events.script(std::move(row.answer));
  for (uint32_t i = 0; i < rows.size(); ++i) recorder.randoms.push_back(i * 100);
  state->auth_watch.send(std::string("token-1"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  ASSERT_TRUE(eventually([&] { return maintenance_revision() == 1; }));  // the live snapshot applied
  stop_task();

  std::vector<std::string> expected;
  for (const Row& row : rows) expected.push_back(reason_line(row.reason));
  EXPECT_EQ(recorder.log(), expected);
  const auto delays = recorder.waited();
  ASSERT_EQ(delays.size(), rows.size());
  for (uint32_t i = 0; i < delays.size(); ++i) EXPECT_EQ(delays[i], reconnect_delay(i, i * 100)) << i;
  EXPECT_EQ(delays[5].count(), 30 * (750 + 500 % 501));

  // Every attempt sent the same request: only Accept and Authorization besides the client's own.
  const auto requests = stream_requests();
  ASSERT_EQ(requests.size(), rows.size() + 1);
  for (const DoubleRequest& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v2/launcher/events");
    std::vector<std::string> names;
    for (const auto& header : request.headers) names.push_back(header.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent", "Accept", "Authorization"}));
    EXPECT_EQ(*request.header("Accept"), "text/event-stream");
    EXPECT_EQ(bearer_of(request), "Bearer token-1");
  }
}

TEST_F(EventStreamTest, SixtySecondsOfStreamingResetTheBackoff) {
  for (int i = 0; i < 4; ++i) events.script(event_stream_answer({}));
  // Attempt start and end per connection: two quick ones, then 60 s, then 59.9 s.
  recorder.now = {0ms, 0ms, 0ms, 0ms, 0ms, 60000ms, 60000ms, 119900ms};
  state->auth_watch.send(std::string("token-1"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  const auto delays = recorder.waited();
  ASSERT_EQ(delays.size(), 4u);
  EXPECT_EQ(delays[0], reconnect_delay(0, 0));
  EXPECT_EQ(delays[1], reconnect_delay(1, 0));
  EXPECT_EQ(delays[2], reconnect_delay(0, 0));
  EXPECT_EQ(delays[3], reconnect_delay(1, 0));
}

TEST_F(EventStreamTest, EventsReachTheViewsLive) {
  events.set_content({{"premium", "en", "d-1", 4}});
  state->auth_watch.send(std::string("token-1"));
  start_task();
  ASSERT_TRUE(eventually([&] { return snapshot_content_view(*state).recovery; }));
  events.set_maintenance({true, "Back at five"});
  ASSERT_TRUE(eventually([&] { return maintenance_revision() == 2; }));
  EXPECT_EQ(state->maintenance_view.lock_or_die(kMaintenanceLock)->state, (Maintenance{true, "Back at five"}));
  events.set_content({});
  ASSERT_TRUE(eventually([&] { return !snapshot_content_view(*state).recovery; }));
  EXPECT_EQ(snapshot_content_view(*state).state, std::vector<Content>{});
  EXPECT_TRUE(recorder.log().empty());
}

TEST_F(EventStreamTest, UnauthorizedRefreshesTheTokenAndReconnectsWithTheNewOne) {
  const std::string first = sign_in();
  events.script(DoubleResponse::error(401, "unauthorized"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  const auto requests = stream_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(bearer_of(requests[0]), "Bearer " + first);
  EXPECT_NE(bearer_of(requests[1]), "Bearer " + first);
  EXPECT_EQ(bearer_of(requests[1]), "Bearer " + current_access_token(*state).value());
  EXPECT_EQ(world.requests_to(kRefreshPath), 1u);
  EXPECT_EQ(recorder.log(), std::vector<std::string>{reason_line("auth_expired")});
  // The delay was taken and ended by the new token at once.
  ASSERT_EQ(recorder.delay_ends.size(), 1u);
  EXPECT_EQ(recorder.delay_ends[0], WatchWait::changed);
}

TEST_F(EventStreamTest, ForbiddenSignsOutWhileTheSessionStillHoldsTheStreamToken) {
  sign_in();
  events.script(DoubleResponse::error(403, "forbidden"));
  start_task();
  ASSERT_TRUE(eventually([&] { return !state->auth_watch.borrow().has_value(); }));
  EXPECT_TRUE(eventually([&] { return !world.session_file_exists(); }));
  EXPECT_FALSE(state->session.lock().value()->has_value());
  EXPECT_FALSE(state->maintenance_view.lock_or_die(kMaintenanceLock)->authenticated);
  // Signing in again opens the stream again at once.
  const std::string again = sign_in();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  EXPECT_EQ(bearer_of(stream_requests().back()), "Bearer " + again);
  EXPECT_TRUE(recorder.log().empty());
  EXPECT_TRUE(recorder.waited().empty());
}

TEST_F(EventStreamTest, ForbiddenAfterANewerTokenReconnectsAtOnceWithIt) {
  sign_in();
  // The 403 is answered while another sign-in holds the sign-in mutex and installs a newer session.
  auto holder = std::make_shared<std::optional<AsyncMutex::Guard>>(state->sign_in_mutex.lock());
  events.script([&](const DoubleRequest&) { return DoubleResponse::error(403, "forbidden"); });
  start_task();
  ASSERT_TRUE(eventually([&] { return stream_requests().size() == 1; }));
  const std::string newer = sign_in(false);
  holder->reset();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  EXPECT_EQ(bearer_of(stream_requests().back()), "Bearer " + newer);
  EXPECT_EQ(current_access_token(*state).value(), newer);
  EXPECT_TRUE(world.session_file_exists());
  EXPECT_TRUE(recorder.log().empty());
  EXPECT_TRUE(recorder.waited().empty());
}

TEST_F(EventStreamTest, ForbiddenWithAnUnreadableSessionIsPacedByTheDelay) {
  sign_in();
  state->session.poison_for_testing();
  events.script(DoubleResponse::error(403, "forbidden"));
  events.script(DoubleResponse::error(403, "forbidden"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  // Nothing could be cleared and the channel kept the token: each retry waited its delay, without a log line.
  EXPECT_EQ(recorder.waited(), (std::vector<std::chrono::milliseconds>{reconnect_delay(0, 0), reconnect_delay(1, 0)}));
  EXPECT_TRUE(recorder.log().empty());
  EXPECT_TRUE(state->auth_watch.borrow().has_value());
}

TEST_F(EventStreamTest, SignInChangesDropTheRequestAtOnce) {
  use_event_client(65s);  // only the sign-in change can end these requests in time
  events.script([](const DoubleRequest&) {
    DoubleResponse response = event_stream_answer({});
    response.fault = Fault::stall_before_head;
    return response;
  });
  state->auth_watch.send(std::string("token-1"));
  start_task();
  // Signing out while connecting: the task drops the request and waits for a token.
  ASSERT_TRUE(eventually([&] { return stream_requests().size() == 1; }));
  state->auth_watch.send(std::nullopt);
  // A new token while streaming: the task drops the stream and reconnects with the new token.
  state->auth_watch.send(std::string("token-2"));
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  state->auth_watch.send(std::string("token-3"));
  ASSERT_TRUE(eventually([&] { return stream_requests().size() == 3; }));
  ASSERT_TRUE(eventually([&] {
    events.heartbeat();  // the double notices a closed stream when it writes to it
    return events.open_live_streams() == 1;
  }));
  // Signing out while streaming ends the stream; the double sees it closed.
  state->auth_watch.send(std::nullopt);
  ASSERT_TRUE(eventually([&] {
    events.heartbeat();
    return events.open_live_streams() == 0;
  }));
  const auto requests = stream_requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(bearer_of(requests[1]), "Bearer token-2");
  EXPECT_EQ(bearer_of(requests[2]), "Bearer token-3");
  EXPECT_TRUE(recorder.log().empty());
  EXPECT_TRUE(recorder.waited().empty());
  stop_task();
}

TEST_F(EventStreamTest, AbortEndsAnOpenStreamAndNoTaskRunsWithoutItsState) {
  use_event_client(65s);
  state->auth_watch.send(std::string("token-1"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  EXPECT_TRUE(eventually([&] {
    events.heartbeat();
    return events.open_live_streams() == 0;
  }));

  // The task holds the state only while it connects: dropping the state ends a waiting task.
  state->auth_watch.send(std::nullopt);
  start_task();
  TaskHandle waiting = task;
  task = {};
  state.reset();
  EXPECT_TRUE(waiting.wait_for(kPatience));
}


TEST_F(EventStreamTest, SimulatorControlRoutesPushTheirChangesToOpenStreams) {
  events.install_control(*world.server);
  events.set_content({{"premium", "ru", "d-1", 1}});
  state->auth_watch.send(std::string("token-1"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  auto post = [&](std::string_view path, std::string body) {
    HttpRequest request{"POST", world.server->url(path), {{"Content-Type", "application/json"}}, std::move(body), {}};
    return state->api_http.send(std::move(request)).value().status();
  };
  EXPECT_EQ(post("/_simulator/maintenance", R"({"enabled":true,"message":"Back soon"})"), 200);
  EXPECT_EQ(post("/_simulator/content/deploy", R"({"contentLocale":"ru"})"), 200);
  EXPECT_EQ(post("/_simulator/content/deploy", R"({"contentLocale":"en"})"), 404);
  EXPECT_EQ(post("/_simulator/maintenance", R"({"enabled":"yes"})"), 400);
  ASSERT_TRUE(eventually([&] {
    auto content = snapshot_content_view(*state).state;
    return content && content->size() == 1 && content->front().generation == 2;
  }));
  EXPECT_EQ(state->maintenance_view.lock_or_die(kMaintenanceLock)->state, (Maintenance{true, "Back soon"}));
}


TEST_F(EventStreamTest, ReconnectsWhenTheServerComesBack) {
  state->auth_watch.send(std::string("token-1"));
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  // The server restarts on the same port with the same certificates.
  testing::ApiDoubleOptions options;
  options.port = world.server->port();
  options.certificates = world.server->certificates();
  world.server->stop();
  world.server.reset();
  auto restarted = testing::ApiDouble::start(options);
  ASSERT_TRUE(restarted.has_value()) << restarted.error();
  testing::EventStreamModel after;
  after.install(**restarted);
  ASSERT_TRUE(after.wait_for_live_streams(1, kPatience));
  stop_task();
  const auto lines = recorder.log();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front() == reason_line("closed") || lines.front() == reason_line("network")) << lines.front();
  (*restarted)->stop();  // before the model it serves goes away
  world.server = std::move(*restarted);
}


TEST_F(EventStreamTest, PoisonedViewLockEndsTheTaskNamingTheLock) {
  state->content_view.poison_for_testing();
  state->auth_watch.send(std::string("token-1"));
  start_task();
  EXPECT_TRUE(task.wait_for(kPatience));
  EXPECT_EQ(recorder.log(), std::vector<std::string>{"[korvelin-events] stopped reason=lock_poisoned lock=\"content view lock\""});
  EXPECT_TRUE(recorder.waited().empty());
}


TEST_F(EventStreamTest, RandomSourceFailingEndsTheTaskNamingTheSystemError) {
  events.script(event_stream_answer({}));
  recorder.random_failure = ENOSYS;
  sign_in();
  start_task();
  EXPECT_TRUE(task.wait_for(kPatience));
  const std::string text = std::generic_category().message(ENOSYS);
  EXPECT_EQ(recorder.log(), (std::vector<std::string>{
                                reason_line("closed"),
                                "[korvelin-events] stopped reason=random_unavailable errno=" + std::to_string(ENOSYS) +
                                    " (" + text + ")"}));
  EXPECT_TRUE(recorder.waited().empty());
}

TEST_F(EventStreamTest, ClosedStreamWithAFreshTokenRefreshesNothing) {
  const std::string token = sign_in();  // valid for minutes
  events.script(event_stream_answer({}));
  recorder.randoms = {500};
  start_task();
  ASSERT_TRUE(events.wait_for_live_streams(1, kPatience));
  stop_task();
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);
  EXPECT_EQ(recorder.log(), std::vector<std::string>{reason_line("closed")});
  EXPECT_EQ(recorder.waited(), std::vector<std::chrono::milliseconds>{1250ms});
  EXPECT_EQ(recorder.delay_ends, std::vector<WatchWait>{WatchWait::timed_out});
  EXPECT_EQ(bearer_of(stream_requests().back()), "Bearer " + token);
}

TEST_F(EventStreamTest, ServerEndsAStreamWhoseTokenExpiredAndTheTaskRenewsIt) {
  testing::EventStreamModel checked({[this](const DoubleRequest& r) { return world.model.account_for_request(r).has_value(); }});
  checked.install(*world.server);
  const std::string first = sign_in();
  start_task();
  ASSERT_TRUE(checked.wait_for_live_streams(1, kPatience));
  // The server's token has expired: the next keep-alive ends the stream, the
  // unforced token step finds the session's own token due and refreshes it.
  world.model.expire_access_tokens();
  {
    auto session = state->session.lock();
    (**session)->access_expiry = std::chrono::steady_clock::now();
  }
  checked.heartbeat();
  ASSERT_TRUE(eventually([&] { return stream_requests().size() == 2; }));
  ASSERT_TRUE(checked.wait_for_live_streams(1, kPatience));
  stop_task();
  EXPECT_EQ(world.requests_to(kRefreshPath), 1u);
  EXPECT_EQ(recorder.log(), std::vector<std::string>{reason_line("closed")});
  EXPECT_NE(bearer_of(stream_requests().back()), "Bearer " + first);
}

}  // namespace
}  // namespace korvelin
