/*
 * Covers the two published views, maintenance and content: their JSON forms, their events and
 * copies taken from them. A writer locks a view, changes it, raises its revision and emits while
 * still holding the lock, so events leave in revision order. Events reach the shell only once a
 * sink is stored in the state, and the headless shell must be pumped before they can be inspected.
 */
#include <gtest/gtest.h>

#include "api/state/api_state.h"
#include "api/state/view_state.h"
#include "shell/headless_shell.h"
#include "support/api_state_fixture.h"

namespace korvelin {
namespace {

TEST(ViewStateJson, MaintenanceAndContentForms) {
  // A default view has no state and serializes it as null, unlike the empty content list below,
  // which becomes [].
  EXPECT_EQ(serialize_maintenance_state({}), R"({"revision":0,"authenticated":false,"state":null})");
  EXPECT_EQ(serialize_maintenance_state({Maintenance{true, std::nullopt}, 3, true}),
            R"({"revision":3,"authenticated":true,"state":{"enabled":true,"message":null}})");
  EXPECT_EQ(serialize_maintenance_state({Maintenance{false, "Back at \"5\""}, 4, false}),
            R"({"revision":4,"authenticated":false,"state":{"enabled":false,"message":"Back at \"5\""}})");

  ContentView view;
  view.revision = 2;
  view.auth_epoch = 1;
  view.state = std::vector<Content>{};
  EXPECT_EQ(serialize_content_state(view),
            R"({"revision":2,"authEpoch":1,"authenticated":false,"recovery":false,"state":[]})");
  // The largest 64-bit generation must come out digit for digit.
  view.state->push_back({"win64", "en", "d-1", 18446744073709551615ull});
  view.state->push_back({"win64", "zh-CN", "d-2", 7});
  view.recovery = true;
  EXPECT_EQ(serialize_content_state(view),
            R"({"revision":2,"authEpoch":1,"authenticated":false,"recovery":true,"state":[)"
            R"({"target":"win64","contentLocale":"en","deploymentId":"d-1","generation":18446744073709551615},)"
            R"({"target":"win64","contentLocale":"zh-CN","deploymentId":"d-2","generation":7}]})");
}

TEST(ViewStateEvents, SentOnlyOnceTheHandleIsStoredAndInWriteOrder) {
  auto state = testing::make_test_api_state();
  auto app = shell::HeadlessShell({{"main"}, std::nullopt}).build_headless({});
  ASSERT_TRUE(app->start({}));

  auto write_maintenance = [&](bool enabled) {
    auto view = state->maintenance_view.lock_or_die(kMaintenanceLock);
    view->state = Maintenance{enabled, std::nullopt};
    view->revision++;
    emit_maintenance_state(*state, *view);
  };
  write_maintenance(true);  // before the setup hook: stored, not sent
  // Pumping first makes the empty list meaningful: an event merely waiting in the queue would show
  // up here.
  app->pump();
  EXPECT_TRUE(app->emitted().empty());
  EXPECT_EQ(state->maintenance_view.lock_or_die(kMaintenanceLock)->revision, 1u);

  **state->event_sink.lock() = app->handle().event_sink();
  // This is the second write, so the first event sent carries revision 2. The write made without a
  // sink is not replayed, and its revision is skipped.
  write_maintenance(false);
  {
    // The content view has its own lock and revision, so setting 5 here leaves the next
    // maintenance write at 3.
    auto view = state->content_view.lock_or_die(kContentViewLock);
    view->revision = 5;
    emit_content_state(*state, *view);
  }
  write_maintenance(true);
  app->pump();
  const auto events = app->emitted();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (shell::EmittedEvent{"maintenance-state",
                                            R"({"revision":2,"authenticated":false,"state":{"enabled":false,"message":null}})"}));
  EXPECT_EQ(events[1].event, "content-state");
  EXPECT_EQ(events[2].payload_json, R"({"revision":3,"authenticated":false,"state":{"enabled":true,"message":null}})");
}

TEST(ViewStateSnapshot, CopiesTheWholeView) {
  auto state = testing::make_test_api_state();
  {
    auto view = state->content_view.lock_or_die(kContentViewLock);
    view->state = std::vector<Content>{{"t", "ru", "d", 1}};
    view->auth_epoch = 9;
  }
  // The snapshot locks the view itself, so the block above has to release its guard first.
  ContentView copy = snapshot_content_view(*state);
  // Clearing the live list shows that the copy owns its elements: it still holds one.
  state->content_view.lock_or_die(kContentViewLock)->state->clear();
  ASSERT_TRUE(copy.state);
  EXPECT_EQ(copy.state->size(), 1u);
  EXPECT_EQ(copy.auth_epoch, 9u);
}

TEST(ViewStateDeathTest, PoisonedViewLockIsFatal) {
  auto state = testing::make_test_api_state();
  state->content_view.poison_for_testing();
  // Unlike the session lock, which hands back an error, a poisoned view lock ends the process. The
  // text is matched against what the dying process writes to stderr.
  EXPECT_DEATH(snapshot_content_view(*state), "content view lock poisoned");
}

}  // namespace
}  // namespace korvelin
