#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "api/auth/sign_in.h"
#include "api/auth/auth_wire.h"
#include "api/auth/session.h"
#include "api/auth/signed_in_api.h"
#include "core/json.h"
#include "support/signin_fixture.h"
#include "support/stderr_capture.h"

extern char** environ;

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::SignInWorld;

LoginInput alice() { return {std::string(" ") + testing::kAliceName + " ", testing::kAlicePassword, "test pc"}; }

Json body_of(const SignInWorld& world, std::string_view path) {
  for (const auto& request : world.server->journal()) {
    if (request.path == path) return parse_json_strict(request.body).value();
  }
  return nullptr;
}

// Another process that holds the sign-in lock file until it is let go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& lock_path) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string script = "echo locked; exec cat >/dev/null";
    const char* argv[] = {"flock", "-x", lock_path.c_str(), "sh", "-c", script.c_str(), nullptr};
    posix_spawnp(&pid_, "flock", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    release_fd_ = to_child[1];
    char ready[8] = {};
    [[maybe_unused]] auto got = ::read(from_child[0], ready, sizeof ready);  // "locked" once it holds the lock
    ::close(from_child[0]);
  }
  ~LockHolder() { release(); }
  void release() {
    if (release_fd_ < 0) return;
    ::close(release_fd_);
    release_fd_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

TEST(SignInFlowTest, LoginRestoreLogoutAcrossRestarts) {
  SignInWorld world;
  testing::StderrCapture log;
  {
    auto state = world.new_state();
    auto view = auth_login(*state, alice());
    ASSERT_TRUE(view.has_value()) << view.error().code;
    EXPECT_EQ(view->username, "alice");
    EXPECT_EQ(view->environment, "Local development");
    EXPECT_TRUE(view->account_id.has_value());
    EXPECT_TRUE(state->content_view.lock_or_die("content view lock")->authenticated);
    const Json body = body_of(world, kLoginPath);
    EXPECT_EQ(body["username"], "alice");  // trimmed
    EXPECT_EQ(body["devicePublicKey"].get<std::string>().size(), 43u);
    EXPECT_TRUE(world.session_file_exists());
  }
  {
    auto state = world.new_state();  // a restart
    auto restored = auth_current(*state);
    ASSERT_TRUE(restored.has_value()) << restored.error().code;
    ASSERT_TRUE(restored->has_value());
    EXPECT_EQ((*restored)->username, "alice");
    EXPECT_EQ(world.requests_to(kRefreshPath), 1u);
    ASSERT_TRUE(auth_logout(*state).has_value());
    EXPECT_EQ(world.requests_to(kLogoutPath), 1u);
    EXPECT_FALSE(world.session_file_exists());
    auto after = auth_current(*state);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->has_value());
  }
  auto later = auth_current(*world.new_state());
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(later->has_value());

  // The enrolment after the one sign-in reports its outcome in one line,
  // whatever it was; the sign-in succeeded either way.
  const std::string text = log.text();
  const std::string enrolment = "[korvelin-api] platform_key_enrollment state=";
  const size_t first = text.find(enrolment);
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(enrolment, first + 1), std::string::npos);

  // Neither the password nor any token the model issued reaches a log line.
  EXPECT_EQ(text.find(testing::kAlicePassword), std::string::npos);
  for (const auto& session : world.model.sessions()) {
    EXPECT_EQ(text.find(session.access_token), std::string::npos);
    EXPECT_EQ(text.find(session.refresh_token), std::string::npos);
  }
}

TEST(SignInFlowTest, LoginChecksAndRefusals) {
  SignInWorld world;
  auto state = world.new_state();
  auto bad = auth_login(*state, {"alice", "short", "pc"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "invalid_credentials");
  EXPECT_TRUE(world.server->journal().empty());

  auto wrong = auth_login(*state, {"alice", "a wrong password", "pc"});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().code, "invalid_credentials");
  EXPECT_EQ(wrong.error().technical, "http_status=401");
  EXPECT_FALSE(world.session_file_exists());

  world.model.answer_next(std::string(kLoginPath), DoubleResponse::json(200, R"({"accessToken":"a"})"));
  auto unreadable = auth_login(*state, alice());
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().code, "malformed_response");
}

TEST(SignInFlowTest, LockFileHeldByAnotherProcessAnswersBusy) {
  SignInWorld world;
  auto state = world.new_state();
  ASSERT_TRUE(auth_login(*state, alice()).has_value());
  LockHolder other(world.in_data("KorvelinLauncher/v2/.korvelin-auth.lock"));

  auto busy = auth_login(*state, alice());
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code, "session_busy");
  EXPECT_EQ(busy.error().message, "Another Korvelin window is signing in. Wait for it to finish and retry.");
  // Registration checks its input only under the locks: even a bad one is busy.
  auto registration = auth_register(*state, {"", "", "", ""});
  ASSERT_FALSE(registration.has_value());
  EXPECT_EQ(registration.error().code, "session_busy");
  // The event stream's renewal gives up at once, even when forced.
  stream_access_token(*state, current_access_token(*state).value(), StreamRenewal::forced);
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);

  // The logout publishes the signed-out state, then fails on the lock file
  // and leaves the session to be restored once the lock is free.
  auto logout = auth_logout(*state);
  ASSERT_FALSE(logout.has_value());
  EXPECT_EQ(logout.error().code, "session_busy");
  EXPECT_FALSE(state->maintenance_view.lock_or_die("maintenance lock")->authenticated);
  EXPECT_TRUE(world.session_file_exists());
  other.release();
  auto restored = auth_current(*state);
  ASSERT_TRUE(restored.has_value());
  EXPECT_TRUE(restored->has_value());
}

// Another launcher holds the sign-in lock file: every renewal whose token is
// not due answers from memory without touching it (nobody else is told that
// a window is signing in because this one looked); once the token is due,
// each one needs the lock and reports it busy. Nothing is refreshed.
TEST(SignInFlowTest, RenewalsTakeTheSignInLockOnlyWhenTheTokenIsDue) {
  SignInWorld world;
  auto state = world.new_state();
  ASSERT_TRUE(auth_login(*state, alice()).has_value());
  const std::string token = current_access_token(*state).value();
  LockHolder other(world.in_data("KorvelinLauncher/v2/.korvelin-auth.lock"));
  struct Renewal {
    const char* name;
    std::function<std::optional<NativeError>()> run;
  };
  const auto error_of = [](const auto& result) -> std::optional<NativeError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // The gate as each kind of request passes it.
  const auto gate = [&](const SignInGate& shape) { return error_of(signed_in_api(*state, state->api_http, shape, {})); };
  const auto no_checks = [](const std::string&) { return Status(); };
  const Renewal renewals[] = {
      {"the gate of downloads and presentations", [&] { return gate({.password_change_message = "change it"}); }},
      {"the gate of content update checks",
       [&] { return gate({.with_token = no_checks, .password_change_message = "change it"}); }},
      {"the gate at the start of a catalog run",
       [&] { return gate({.token = TokenRead::skipped, .password_change_message = "change it"}); }},
      {"the gate before each catalog page", [&] { return gate({}); }},
      {"the restore command", [&] { return error_of(auth_current(*state)); }},
  };
  for (const auto& renewal : renewals) {
    const auto error = renewal.run();
    EXPECT_EQ(error ? error->code : "none", "none") << renewal.name;
  }
  stream_access_token(*state, token, StreamRenewal::when_due);

  (**state->session.lock())->access_expiry = std::chrono::steady_clock::now();
  for (const auto& renewal : renewals) {
    const auto error = renewal.run();
    EXPECT_EQ(error ? error->code : "none", "session_busy") << renewal.name;
  }
  stream_access_token(*state, token, StreamRenewal::when_due);
  EXPECT_EQ(world.requests_to(kRefreshPath), 0u);
}

TEST(SignInFlowTest, LogoutWithTheApiUnreachableStillSignsOutLocally) {
  SignInWorld world;
  ASSERT_TRUE(auth_login(*world.new_state(), alice()).has_value());
  auto state = world.unreachable_state();
  **state->session.lock() = ActiveSession{"token", SessionView{}, std::chrono::steady_clock::now()};
  auto result = auth_logout(*state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), new_native_error("network_error", "Could not contact Korvelin to end this session."));
  EXPECT_FALSE(world.session_file_exists());
  auto current = auth_current(*state);
  ASSERT_TRUE(current.has_value());
  EXPECT_FALSE(current->has_value());
}

TEST(SignInFlowTest, LogoutCancelsTheDownloadAndForgetsTheChosenFolder) {
  SignInWorld world;
  auto state = world.new_state();
  auto [cancel, listener] = new_download_cancel();
  **state->download_state.lock() = ActiveDownload{"request", std::move(cancel)};
  **state->folder_selection.lock() = "/tmp/chosen";
  ASSERT_TRUE(auth_logout(*state).has_value());  // nobody signed in: no request
  EXPECT_TRUE(world.server->journal().empty());
  EXPECT_TRUE(listener.borrow());
  EXPECT_TRUE(state->download_state.lock().value()->has_value());  // the download clears its own slot
  EXPECT_FALSE(state->folder_selection.lock().value()->has_value());
}

TEST(SignInFlowTest, PoisonedLocksDuringSignOutAndRefresh) {
  SignInWorld world;
  {
    auto state = world.new_state();
    state->download_state.poison_for_testing();  // skipped without a failure
    ASSERT_TRUE(auth_logout(*state).has_value());
  }
  {
    auto state = world.new_state();
    state->folder_selection.poison_for_testing();
    EXPECT_EQ(auth_logout(*state).error(), new_native_error("unexpected", "Folder selection is unavailable."));
  }
  auto state = world.new_state();
  state->session.poison_for_testing();
  EXPECT_EQ(auth_current(*state).error(), new_native_error("unexpected", "Session state is unavailable."));
  EXPECT_EQ(auth_logout(*state).error(), new_native_error("unexpected", "Session state is unavailable."));
}

TEST(SignInFlowTest, RegistrationSignsTheNewAccountIn) {
  SignInWorld world;
  auto state = world.new_state();
  const std::string password = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C-\xD0\xB4\xD0\xBB\xD1\x8F-bob";
  auto view = auth_register(*state, {" bob ", " Bob@Example.COM ", password, ""});
  ASSERT_TRUE(view.has_value()) << view.error().code;  // the model checked the proof
  EXPECT_EQ(view->username, "bob");
  const Json body = body_of(world, kRegisterPath);
  EXPECT_EQ(body["email"], "bob@example.com");
  EXPECT_EQ(body["deviceName"], "");
  EXPECT_EQ(body["challengeId"], body_of(world, kRegisterPath)["challengeId"]);
  ASSERT_TRUE(auth_logout(*state).has_value());
  EXPECT_TRUE(auth_login(*state, {"bob@example.com", password, "pc"}).has_value());
}

TEST(SignInFlowTest, RegistrationFailures) {
  SignInWorld world;
  auto state = world.new_state();
  const RegistrationInput input{"carol", "carol@example.com", "a long enough password", "pc"};
  struct Case {
    const char* name;
    std::string path;
    DoubleResponse answer;
    NativeError expected;
  };
  const Case cases[] = {
      {"challenge invalid", std::string(kRegisterChallengePath),
       DoubleResponse::json(200, R"({"challengeId":"0f8fad5b-d9cb-469f-a165-70867728950e","challenge":")" +
                                     std::string(40, 'c') + R"(","expiresIn":301})"),
       new_native_error("invalid_response", "The registration challenge was invalid.")},
      {"taken", std::string(kRegisterPath), DoubleResponse::error(409, "username_taken"),
       new_native_error("username_taken", "Korvelin could not complete the request. Please retry.", "http_status=409")},
      {"accepted but unreadable", std::string(kRegisterPath), DoubleResponse::json(200, "[]"),
       new_native_error("registration_bootstrap_failed", "Account created; sign in again.", "malformed_response")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.model.answer_next(c.path, c.answer);
    auto result = auth_register(*state, input);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_FALSE(state->session.lock().value()->has_value());
  }

  // Half a second before 1970 is before 1970: nothing is signed or sent.
  const size_t sent = world.requests_to(kRegisterPath);
  const SessionClock before_1970{[] { return std::chrono::steady_clock::now(); },
                                 [] { return std::chrono::system_clock::time_point{} - std::chrono::milliseconds(500); }};
  auto result = auth_register(*state, input, {}, before_1970);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), new_native_error("native_unavailable", "Windows system time is unavailable."));
  EXPECT_EQ(world.requests_to(kRegisterPath), sent);
}

TEST(SignInFlowTest, PasswordChange) {
  SignInWorld world;
  auto state = world.new_state();
  auto signed_out = auth_change_password(*state, "a brand new password");
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().code, "unauthorized");
  EXPECT_TRUE(world.server->journal().empty());
  EXPECT_EQ(auth_change_password(*state, "too short").error().code, "validation_error");

  ASSERT_TRUE(auth_login(*state, alice()).has_value());
  const std::string old_token = current_access_token(*state).value();
  auto changed = auth_change_password(*state, " a brand new password ");
  ASSERT_TRUE(changed.has_value()) << changed.error().code;
  EXPECT_NE(current_access_token(*state).value(), old_token);
  EXPECT_EQ(body_of(world, kChangePasswordPath)["password"], " a brand new password ");
  EXPECT_TRUE(auth_login(*state, {"alice", " a brand new password ", "pc"}).has_value());

  // A transport failure keeps the session the refresh left in place.
  const std::string token = current_access_token(*state).value();
  world.model.answer_next(std::string(kChangePasswordPath), [] {
    DoubleResponse reset = DoubleResponse::json(200, "{}");
    reset.fault = testing::Fault::reset;
    return reset;
  }());
  auto failed = auth_change_password(*state, "yet another password");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "network_error");
  EXPECT_EQ(current_access_token(*state).value(), token);
}

}  // namespace
}  // namespace korvelin
