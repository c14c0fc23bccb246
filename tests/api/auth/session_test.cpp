#include "api/auth/session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "api/auth/sign_in.h"
#include "api/auth/auth_wire.h"
#include "api/identity/device_identity.h"
#include "api/auth/session_file.h"
#include "security/atomic_file.h"
#include "support/signin_fixture.h"

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::SignInWorld;
using namespace std::chrono_literals;

// A monotonic clock that moves only when the test says so.
struct ManualClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  SessionClock clock() {
    return {[this] { return now; }, [] { return std::chrono::system_clock::now(); }};
  }
};

LoginInput alice() { return {testing::kAliceName, testing::kAlicePassword, "test pc"}; }

class SessionTest : public ::testing::Test {
 protected:
  // Signs alice in on a state driven by the manual clock.
  SessionView sign_in() {
    auto mutex = state->sign_in_mutex.lock();
    auto lock = acquire_sign_in_lock();
    EXPECT_TRUE(lock.has_value());
    ApiRequest login{.method = "POST", .path = kLoginPath, .label = "login", .body = login_body(alice(), identity_key())};
    auto sent = send_to_api(api_endpoint(*state), login, {});
    auto response = read_login_response(std::move(sent.value()));
    auto view = establish_session(*state, std::move(response.value()), {}, clock.clock());
    EXPECT_TRUE(view.has_value()) << (view ? "" : view.error().code);
    return view.value_or(SessionView{});
  }
  std::string identity_key();

  Result<std::optional<SessionView>> refresh() { return refresh_session_locked(*state, {}, clock.clock()); }

  SignInWorld world;
  ManualClock clock;
  std::unique_ptr<ApiState> state = world.new_state();
};

std::string SessionTest::identity_key() {
  auto identity = load_or_create_device_identity();
  return identity.value().public_key_text();
}

TEST_F(SessionTest, RefreshAnswersFromMemoryOnlyWithMoreThanThirtySecondsLeft) {
  sign_in();  // 900 s of validity
  ASSERT_TRUE(refresh().value().has_value());
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);

  clock.now += 900s - 31s;
  ASSERT_TRUE(refresh().value().has_value());
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);

  clock.now += 1s;  // exactly 30 s left
  const std::string old_token = current_access_token(*state).value();
  ASSERT_TRUE(refresh().value().has_value());
  EXPECT_EQ(world.requests_to(kRefreshPath), 1u);
  EXPECT_NE(current_access_token(*state).value(), old_token);
  EXPECT_EQ(state->auth_watch.borrow(), current_access_token(*state).value());
}

TEST_F(SessionTest, RefreshOutcomes) {
  struct Case {
    const char* name;
    std::optional<DoubleResponse> answer;  // nullopt: the model answers
    bool unreachable;
    const char* code;  // nullptr: no error
    bool signed_in;    // a view is answered
    bool file_kept;
  };
  const Case cases[] = {
      {"accepted", std::nullopt, false, nullptr, true, true},
      {"401", DoubleResponse::error(401, "refresh_token_invalid"), false, nullptr, false, false},
      {"403 plain", DoubleResponse::error(403, "authentication_required"), false, nullptr, false, false},
      {"403 blocked", DoubleResponse::error(403, "protected_download_abuse_blocked"), false,
       "protected_download_abuse_blocked", false, false},
      {"401 account blocked", DoubleResponse::error(401, "outside_zel_account_blocked"), false,
       "outside_zel_account_blocked", false, false},
      {"500", DoubleResponse::error(500, "server_unavailable"), false, "server_unavailable", false, true},
      {"transport", std::nullopt, true, "network_error", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = world.new_state();
    sign_in();
    clock.now += 900s;  // expired: the next refresh goes to the API
    if (c.answer) world.model.answer_next(std::string(kRefreshPath), *c.answer);
    // A transport failure is seen from a restarted launcher whose client reaches nothing.
    std::unique_ptr<ApiState> unreachable = c.unreachable ? world.unreachable_state() : nullptr;
    ApiState& target = c.unreachable ? *unreachable : *state;
    const uint64_t epoch = target.content_view.lock_or_die("content view lock")->auth_epoch;
    auto result = refresh_session_locked(target, {}, clock.clock());
    if (c.code == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().code;
      EXPECT_EQ(result->has_value(), c.signed_in);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().code, c.code);
    }
    EXPECT_EQ(world.session_file_exists(), c.file_kept);
    const auto content = *target.content_view.lock_or_die("content view lock");
    if (!c.file_kept) {  // refused: signed out everywhere
      EXPECT_FALSE(target.session.lock().value()->has_value());
      EXPECT_EQ(content.auth_epoch, epoch + 1);
      EXPECT_FALSE(content.authenticated);
      EXPECT_EQ(target.auth_watch.borrow(), std::nullopt);
    } else if (c.code != nullptr) {  // failed: nothing changed, nothing published
      EXPECT_EQ(target.session.lock().value()->has_value(), !c.unreachable);
      EXPECT_EQ(content.auth_epoch, epoch);
    } else {
      EXPECT_EQ(content.auth_epoch, epoch + 1);
      EXPECT_TRUE(content.authenticated);
    }
  }
}

TEST(UnixSecondsTest, DropsTheFractionAndRefusesAnythingBefore1970) {
  using std::chrono::system_clock;
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_seconds(epoch), 0);
  EXPECT_EQ(unix_seconds(epoch + 1999ms), 1);
  EXPECT_EQ(unix_seconds(epoch + 1700000000s), 1700000000);
  EXPECT_EQ(unix_seconds(epoch - 500ms), std::nullopt);
  EXPECT_EQ(unix_seconds(epoch - 2s), std::nullopt);
}

TEST_F(SessionTest, NoSavedSessionAnswersSignedOutWithoutRequest) {
  auto result = refresh();
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->has_value());
  EXPECT_TRUE(world.server->journal().empty());
}

TEST_F(SessionTest, SessionCheckNamingAnotherDeviceLeavesPublishedStateAlone) {
  sign_in();
  const auto before = *state->maintenance_view.lock_or_die("maintenance lock");
  const std::string token_before = state->auth_watch.borrow().value();
  world.model.answer_next(
      std::string(kSessionPath),
      DoubleResponse::json(200, R"({"account":{"id":"x","username":"alice"},"device":{"id":"other"},)"
                                R"("plan":{"code":"standard"},"contentAccess":true,"passwordChangeRequired":false})"));
  clock.now += 900s;
  auto result = refresh();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "invalid_session");
  EXPECT_EQ(result.error().message, "The device session could not be verified. Sign in again.");
  EXPECT_FALSE(state->session.lock().value()->has_value());
  EXPECT_EQ(state->maintenance_view.lock_or_die("maintenance lock")->revision, before.revision);
  EXPECT_EQ(state->auth_watch.borrow(), token_before);
  // The file holds the rotated token: a restart can still sign in with it.
  auto restored = refresh_session_locked(*world.new_state(), {}, clock.clock());
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->has_value());
}

TEST_F(SessionTest, EstablishRefusesOutOfRangeAnswersWithoutChangingAnything) {
  sign_in();
  const std::string token = current_access_token(*state).value();
  auto mutex = state->sign_in_mutex.lock();
  for (uint64_t expires : {59ull, 901ull}) {
    LoginResponse bad{"at", "rt", expires, "0f8fad5b-d9cb-469f-a165-70867728950e"};
    auto result = establish_session(*state, bad, {}, clock.clock());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, "invalid_response");
  }
  EXPECT_EQ(current_access_token(*state).value(), token);
}

TEST_F(SessionTest, SetAuthStateBumpsRevisionsEveryTime) {
  state->content_view.lock_or_die("content view lock")->state = std::vector<Content>{{"t", "en", "d", 1}};
  state->content_view.lock_or_die("content view lock")->recovery = true;
  auto receiver = state->auth_watch.subscribe();
  set_auth_state(*state, "token");
  set_auth_state(*state, "token");
  EXPECT_TRUE(receiver.has_changed());
  const auto maintenance = *state->maintenance_view.lock_or_die("maintenance lock");
  const auto content = *state->content_view.lock_or_die("content view lock");
  EXPECT_EQ(maintenance.revision, 2u);
  EXPECT_TRUE(maintenance.authenticated);
  EXPECT_EQ(content.revision, 2u);
  EXPECT_EQ(content.auth_epoch, 2u);
  EXPECT_TRUE(content.authenticated);
  EXPECT_FALSE(content.state.has_value());
  EXPECT_FALSE(content.recovery);
  set_auth_state(*state, std::nullopt);
  EXPECT_FALSE(state->content_view.lock_or_die("content view lock")->authenticated);
  EXPECT_EQ(state->auth_watch.borrow(), std::nullopt);
}

TEST_F(SessionTest, StreamTokenRefreshesOnlyWhenDue) {
  sign_in();
  const std::string token = current_access_token(*state).value();
  clock.now += 900s - 31s;
  stream_access_token(*state, token, StreamRenewal::when_due, {}, clock.clock());
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);
  stream_access_token(*state, "another token", StreamRenewal::forced, {}, clock.clock());
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);

  clock.now += 1s;
  stream_access_token(*state, token, StreamRenewal::when_due, {}, clock.clock());
  EXPECT_EQ(world.requests_to(kRefreshPath), 1u);
  const std::string renewed = current_access_token(*state).value();
  EXPECT_NE(renewed, token);

  world.model.refuse_next(std::string(kRefreshPath), 401, "refresh_token_invalid");
  stream_access_token(*state, renewed, StreamRenewal::forced, {}, clock.clock());
  EXPECT_EQ(state->auth_watch.borrow(), std::nullopt);
  EXPECT_FALSE(world.session_file_exists());
}

TEST_F(SessionTest, SecondSignInWaitsForTheMutex) {
  auto held = state->sign_in_mutex.lock();
  auto login = std::async(std::launch::async, [&] { return auth_login(*state, alice()); });
  while (state->sign_in_mutex.waiting() == 0) std::this_thread::yield();
  EXPECT_TRUE(world.server->journal().empty());
  held.release();
  auto view = login.get();
  ASSERT_TRUE(view.has_value()) << view.error().code;
  EXPECT_EQ(view->username, "alice");
}

// Every writer of the session file holds the sign-in lock, so the first
// lock of a run removes what a killed writer left of it. The device key is
// also written without the lock (by a download): a fresh leftover of it stays.
TEST_F(SessionTest, FirstSignInLockOfARunRemovesLeftoverSessionTemporaries) {
  const std::string v2 = world.folders.dir.join("data/KorvelinLauncher/v2");
  std::filesystem::create_directories(v2);
  const std::string session_left = temp_file_name(kSessionFileName, 0x1234);
  const std::string key_left = temp_file_name("launcher-ed25519.dpapi", 0x5678);
  world.folders.dir.write("data/KorvelinLauncher/v2/" + session_left, "left by a killed writer");
  world.folders.dir.write("data/KorvelinLauncher/v2/" + key_left, "maybe a write under way");
  {
    auto mutex = state->sign_in_mutex.lock();
    ASSERT_TRUE(acquire_sign_in_lock().has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(v2 + "/" + session_left));
  EXPECT_TRUE(std::filesystem::exists(v2 + "/" + key_left));
}

}  // namespace
}  // namespace korvelin
