#include "event_stream/apply.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "api/auth/session.h"
#include "support/api_state_fixture.h"

namespace korvelin {
namespace {

using R = DisconnectReason;
using K = StreamEventKind;

std::string snapshot_json(std::string_view maintenance, std::string_view content) {
  return std::string(R"({"schemaVersion":1,"maintenance":)") + std::string(maintenance) + R"(,"content":)" +
         std::string(content) + R"(,"launcherRelease":{"channel":"stable","platform":"windows-x86_64"}})";
}

std::string event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

constexpr const char* kOneContent = R"([{"target":"premium","contentLocale":"en","deploymentId":"d-1","generation":3}])";

TEST(StreamPayload, ReadingRules) {
  struct Row {
    K kind;
    std::string data;
    std::optional<R> reason;
  };
  const std::vector<Row> rows = {
      {K::snapshot, snapshot_json(R"({"enabled":false})", "[]"), std::nullopt},
      {K::snapshot, snapshot_json(R"({"enabled":true,"message":null,"extra":[1]})", kOneContent), std::nullopt},
      {K::maintenance_changed, R"({"schemaVersion":2,"maintenance":{"enabled":true}})", R::unsupported_schema},
      {K::maintenance_changed, R"({"schemaVersion":"1","maintenance":{"enabled":true}})", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":-1,"maintenance":{"enabled":true}})", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":4294967296,"maintenance":{"enabled":true}})", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":1.0,"maintenance":{"enabled":true}})", R::invalid_json},
      {K::maintenance_changed, R"({"maintenance":{"enabled":true}})", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":1,"schemaVersion":1,"maintenance":{"enabled":true}})", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":1,"maintenance":{"enabled":true}} x)", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":1,"maintenance":{"enabled":"yes"}})", R::invalid_json},
      {K::maintenance_changed, R"({"schemaVersion":1,"maintenance":{"enabled":true,"message":5}})", R::invalid_json},
      {K::content_changed, R"({"schemaVersion":1,"content":[{"target":"t","contentLocale":"en","deploymentId":"d","generation":-3}]})", R::invalid_json},
      {K::content_changed, R"({"schemaVersion":1,"content":[{"target":"t","contentLocale":"en","deploymentId":"d"}]})", R::invalid_json},
      {K::content_changed, R"({"schemaVersion":1,"content":{}})", R::invalid_json},
      {K::launcher_release_changed, R"({"schemaVersion":1,"launcherRelease":{"channel":"stable"}})", R::invalid_json},
      {K::content_changed, "", R::invalid_json},
      {K::content_changed, "[]", R::invalid_json},
      {K::snapshot, R"({"schemaVersion":1,"maintenance":{"enabled":false},"content":null,"launcherRelease":{"channel":"s","platform":"p"}})", R::incomplete_snapshot},
      {K::snapshot, R"({"schemaVersion":1,"maintenance":{"enabled":false},"content":[]})", R::incomplete_snapshot},
      {K::content_changed, R"({"schemaVersion":1,"maintenance":{"enabled":false}})", R::incomplete_event},
      {K::maintenance_changed, R"({"schemaVersion":1,"maintenance":null})", R::incomplete_event},
      {K::launcher_release_changed, R"({"schemaVersion":1})", R::incomplete_event},
      {K::launcher_release_changed, R"({"schemaVersion":1,"launcherRelease":{"channel":"s","platform":"p","version":null}})", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.data);
    auto decoded = decode_stream_payload(row.kind, row.data);
    if (row.reason) {
      ASSERT_TRUE(std::holds_alternative<R>(decoded));
      EXPECT_EQ(disconnect_reason_text(std::get<R>(decoded)), disconnect_reason_text(*row.reason));
    } else {
      EXPECT_TRUE(std::holds_alternative<Payload>(decoded));
    }
  }
}

TEST(StreamPayload, KnownNamesAreExact) {
  EXPECT_EQ(stream_event_kind("snapshot"), K::snapshot);
  EXPECT_EQ(stream_event_kind("launcher_release_changed"), K::launcher_release_changed);
  EXPECT_FALSE(stream_event_kind("snapshot "));
  EXPECT_FALSE(stream_event_kind("Snapshot"));
  EXPECT_FALSE(stream_event_kind(""));
}

class StreamApplyTest : public ::testing::Test {
 protected:
  struct Emitted {
    std::string event;
    std::string payload_json;
  };

  void SetUp() override {
    **state->event_sink.lock() = [this](std::string event, std::string payload) {
      std::lock_guard lock(emitted_mutex_);
      emitted_.push_back({std::move(event), std::move(payload)});
    };
    state->auth_watch.send(std::string("token-1"));
  }

  FeedResult feed(std::string_view body) { return parser.feed(body); }
  std::string reason_of(const FeedResult& result) {
    if (auto* reason = std::get_if<R>(&result)) return std::string(disconnect_reason_text(*reason));
    if (std::holds_alternative<PoisonedViewLock>(result)) return "poisoned";
    return "goes on";
  }
  // The events sent to the page since the last call.
  std::vector<Emitted> sent() {
    std::lock_guard lock(emitted_mutex_);
    return std::exchange(emitted_, {});
  }
  MaintenanceView maintenance() { return *state->maintenance_view.lock_or_die(kMaintenanceLock); }
  ContentView content() { return snapshot_content_view(*state); }

  std::shared_ptr<ApiState> state = testing::make_test_api_state();
  EventStreamParser parser{*state, "token-1"};
  std::mutex emitted_mutex_;
  std::vector<Emitted> emitted_;
};

TEST_F(StreamApplyTest, SnapshotThenChanges) {
  EXPECT_EQ(reason_of(feed(event("snapshot", snapshot_json(R"({"enabled":true,"message":"Back soon"})", kOneContent)))),
            "goes on");
  auto events = sent();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload_json,
            R"({"revision":1,"authenticated":false,"state":{"enabled":true,"message":"Back soon"}})");
  EXPECT_EQ(events[1].payload_json,
            R"({"revision":1,"authEpoch":0,"authenticated":false,"recovery":true,"state":[)"
            R"({"target":"premium","contentLocale":"en","deploymentId":"d-1","generation":3}]})");

  // The same list again changes nothing; the same entries in another order do.
  feed(event("content_changed", std::string(R"({"schemaVersion":1,"content":)") + kOneContent + "}"));
  EXPECT_TRUE(sent().empty());
  const std::string two_a = R"([{"target":"a","contentLocale":"en","deploymentId":"d","generation":1},)"
                            R"({"target":"b","contentLocale":"ru","deploymentId":"d","generation":1}])";
  const std::string two_b = R"([{"target":"b","contentLocale":"ru","deploymentId":"d","generation":1},)"
                            R"({"target":"a","contentLocale":"en","deploymentId":"d","generation":1}])";
  feed(event("content_changed", R"({"schemaVersion":1,"content":)" + two_a + "}"));
  feed(event("content_changed", R"({"schemaVersion":1,"content":)" + two_b + "}"));
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(content().revision, 3u);
  EXPECT_FALSE(content().recovery);
  EXPECT_EQ(content().state->front().target, "b");

  // A message absent and an empty message differ; the content part of a
  // maintenance event is not used.
  feed(event("maintenance_changed", R"({"schemaVersion":1,"maintenance":{"enabled":true},"content":[]})"));
  feed(event("maintenance_changed", R"({"schemaVersion":1,"maintenance":{"enabled":true,"message":""}})"));
  feed(event("maintenance_changed", R"({"schemaVersion":1,"maintenance":{"enabled":true,"message":""}})"));
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_EQ(maintenance().revision, 3u);
  EXPECT_EQ(maintenance().state, (Maintenance{true, ""}));
  EXPECT_EQ(content().state->size(), 2u);

  // A release event and an unknown event change nothing.
  feed(event("launcher_release_changed", R"({"schemaVersion":1,"launcherRelease":{"channel":"s","platform":"p"}})"));
  feed(event("snapshot ", "not json"));
  EXPECT_TRUE(sent().empty());
}

TEST_F(StreamApplyTest, IdenticalSnapshotStillReplacesTheList) {
  const std::string snapshot = event("snapshot", snapshot_json(R"({"enabled":false})", "[]"));
  feed(snapshot);
  sent();
  feed(snapshot);
  const auto events = sent();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json,
            R"({"revision":2,"authEpoch":0,"authenticated":false,"recovery":true,"state":[]})");
}

TEST_F(StreamApplyTest, FirstEventMustBeASnapshot) {
  EXPECT_EQ(reason_of(feed(event("maintenance_changed", R"({"schemaVersion":1,"maintenance":{"enabled":true}})"))),
            "snapshot_required");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(maintenance().revision, 0u);
}

TEST_F(StreamApplyTest, BrokenEventDiscardsOnlyItsOwnSlice) {
  const std::string snapshot = event("snapshot", snapshot_json(R"({"enabled":true})", "[]"));
  const std::string broken = event("content_changed", "{");
  // Both within one slice: neither is applied.
  EXPECT_EQ(reason_of(feed(snapshot + broken)), "invalid_json");
  EXPECT_EQ(maintenance().revision, 0u);

  // The broken event completed in a later slice of the same chunk: the snapshot stays.
  EventStreamParser second(*state, "token-1");
  const std::string padding = ":" + std::string(kStreamSliceBytes - snapshot.size() - 2, 'p') + "\n";
  EXPECT_EQ(reason_of(second.feed(snapshot + padding + broken)), "invalid_json");
  EXPECT_EQ(maintenance().revision, 1u);
}

TEST_F(StreamApplyTest, EventAfterTheTokenChangedIsSkipped) {
  state->auth_watch.send(std::string("token-2"));
  EXPECT_EQ(reason_of(feed(event("snapshot", snapshot_json(R"({"enabled":true})", "[]")))), "goes on");
  EXPECT_EQ(maintenance().revision, 0u);
  state->auth_watch.send(std::nullopt);
  EXPECT_EQ(reason_of(feed(event("maintenance_changed", R"({"schemaVersion":1,"maintenance":{"enabled":true}})"))),
            "goes on");
  EXPECT_TRUE(sent().empty());
}

TEST_F(StreamApplyTest, PoisonedViewLockEndsTheStream) {
  state->content_view.poison_for_testing();
  auto result = feed(event("snapshot", snapshot_json(R"({"enabled":true})", "[]")));
  ASSERT_TRUE(std::holds_alternative<PoisonedViewLock>(result));
  EXPECT_STREQ(std::get<PoisonedViewLock>(result).lock_name, kContentViewLock);
}

}  // namespace
}  // namespace korvelin
