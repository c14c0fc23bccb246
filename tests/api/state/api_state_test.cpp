/*
 * Checks what callers get from a fresh, signed-in or poisoned API state, and that dropping the
 * state stops its stream task. Tests that need a state build their own, so a filled or poisoned
 * lock never leaks into another test. Session data is written straight through the session lock,
 * and the accessors are then asked what they make of it.
 */
#include <gtest/gtest.h>

#include "api/state/api_state.h"
#include "support/api_state_fixture.h"

namespace korvelin {
namespace {

// The quote and newline in the name force escaping in the JSON test. The values are positional, so
// reordering the members of SessionView changes their meaning.
SessionView sample_view() {
  return SessionView{"an\"na\nb", "pro", "dev-1", kEnvironmentProduction, std::nullopt, true, false};
}

TEST(SessionModel, TokenAndPasswordFlagFollowTheSession) {
  auto state = testing::make_test_api_state();
  // With no session the token is an error, while the password flag is a plain false.
  EXPECT_EQ(current_access_token(*state).error(), new_native_error("unauthorized", "Please sign in again."));
  EXPECT_EQ(password_change_pending(*state), false);

  SessionView view = sample_view();
  view.password_change_required = true;
  // Already expired: the token is still answered; callers refresh first.
  **state->session.lock() = ActiveSession{"tok-1", view, std::chrono::steady_clock::now() - std::chrono::hours(1)};
  EXPECT_EQ(current_access_token(*state), "tok-1");
  EXPECT_EQ(password_change_pending(*state), true);

  // A session is still stored here, so both errors come from the poisoned lock, not from being
  // signed out.
  state->session.poison_for_testing();
  const auto unavailable = new_native_error("unexpected", "Session state is unavailable.");
  EXPECT_EQ(current_access_token(*state).error(), unavailable);
  EXPECT_EQ(password_change_pending(*state).error(), unavailable);
}

TEST(SessionModel, ViewJsonHasSixMembersInOrderAndNeverTheAccountId) {
  SessionView view = sample_view();
  const std::string expected =
      R"({"username":"an\"na\nb","plan":"pro","contentAccess":true,"deviceId":"dev-1",)"
      R"("environment":"Production","passwordChangeRequired":false})";
  EXPECT_EQ(session_view_json(view), expected);
  view.account_id = "6F9619FF-8B86-d011-B42D-00C04FC964FF";
  EXPECT_EQ(session_view_json(view), expected);
}

TEST(SessionModel, EnvironmentLabelComparesWithTheBuiltInOrigin) {
  EXPECT_EQ(environment_label(*testing::make_test_api_state()), "Production");
  EXPECT_EQ(environment_label(*testing::make_test_api_state("/tmp/zel", "https://api.test.invalid:8443")),
            "Local development");
}

TEST(ApiStateInit, StartsSignedOutAndEmpty) {
  auto state = testing::make_test_api_state("/srv/zel-test");
  EXPECT_EQ(state->api_base, testing::kTestApiBase);
  EXPECT_EQ(state->origin.origin, testing::kTestApiBase);
  EXPECT_FALSE(state->origin.allow_http);
  EXPECT_EQ(state->zel_root, "/srv/zel-test");
  EXPECT_EQ(state->auth_watch.borrow(), std::nullopt);
  EXPECT_EQ(state->auth_watch.receiver_count(), 0u);
  EXPECT_EQ(*state->maintenance_view.lock_or_die(kMaintenanceLock), MaintenanceView{});
  EXPECT_EQ(*state->content_view.lock_or_die(kContentViewLock), ContentView{});
  // Two layers: value() unwraps the result of locking, and has_value() asks the optional behind
  // the guard.
  EXPECT_FALSE(state->session.lock().value()->has_value());
  EXPECT_FALSE(state->download_state.lock().value()->has_value());
  EXPECT_FALSE(state->folder_selection.lock().value()->has_value());
  EXPECT_FALSE(state->content_mutex.is_locked());
  EXPECT_FALSE(state->sign_in_mutex.is_locked());
}

TEST(ApiStateInit, DestroyingTheStateAbortsTheEventStream) {
  auto state = testing::make_test_api_state();
  TaskRuntime runtime;
  // The task sleeps for an hour unless stopped, so ending within ten seconds shows that the reset
  // stopped it. The local handle outlives the state and allows the wait.
  auto task = runtime.spawn([](std::stop_token stop) { sleep_for(stop, std::chrono::hours(1)); });
  **state->event_owner.lock() = task;
  state.reset();
  EXPECT_TRUE(task.wait_for(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace korvelin
