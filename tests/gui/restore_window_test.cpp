// Restoring a saved sign-in at start, in the real window (under Xvfb) against
// the API double, with the page's timers on a test clock: the tries go out
// after 2, 4, 8, 16, 30 s and then every 60 s, as the server sees them, until
// one succeeds, and none after it; a saved sign-in the server has blocked is
// gone, so the form asks to sign in and nothing is tried again.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "api/auth/auth_wire.h"
#include "api/auth/sign_in.h"
#include "core/json.h"
#include "gui/launcher_window.h"
#include "support/signin_fixture.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::SignInWorld;

// Page helpers: the sign-in screen, the double's count of refresh requests
// (each try to restore the saved sign-in sends one), the commands the page
// sends from now on, and a wait for a try that is under way to be answered.
constexpr char kRestorePrelude[] = R"JS(
const screen = document.querySelector("#screen-signin");
const sent = [];
const channel = globalThis.webkit.messageHandlers.korvelin;
const post = channel.postMessage.bind(channel);
channel.postMessage = (text) => {
  sent.push(JSON.parse(text).cmd);
  return post(text);
};
const refreshes = () => ipc.invoke("gui_test_requests", { path: "/v2/launcher/auth/refresh" });
const answered = () => until(() => screen.getAttribute("aria-busy") === null && screen.dataset.view !== "restoring");
out.clock = globalThis.pageClock !== undefined;
await answered();
// Moves the clock on a second at a time for at most `limit` seconds; answers
// the seconds it took until the server saw the next try, or null.
const nextTry = async (limit) => {
  const before = await refreshes();
  for (let waited = 1; waited <= limit; waited++) {
    pageClock.advance(1000);
    await answered();
    const now = await refreshes();
    if (now > before) return now === before + 1 ? waited : `${now - before} tries in ${waited} s`;
  }
  return null;
};
)JS";

// Seven tries after the one at start fail (the server is unavailable); a
// minute later the user presses Retry with the server back, and the session
// is back. From then on nothing is tried, however long the window stays: the
// page asks for the session no more (a restored session is answered from
// memory, so the server would not see it).
constexpr char kBackoff[] = R"JS(
out.offline = screen.dataset.view;
out.gaps = [];
for (let i = 0; i < 7; i++) out.gaps.push(await nextTry(70));
pageClock.advance(10000);
document.querySelector("#offline-retry").click();
out.restored = await until(() => screen.dataset.view === "session");
const restoredAt = [await refreshes(), sent.length];
pageClock.advance(200000);
await answered();
out.triesAfterRestore = [(await refreshes()) - restoredAt[0], sent.slice(restoredAt[1]).filter((cmd) => cmd === "auth_current").length];
return JSON.stringify(out);
)JS";

TEST(OfflineWindow, TriesToRestoreAfterEachStepOfTheBackoffAndNotAfterTheRestore) {
  SignInWorld world;
  ASSERT_TRUE(auth_login(*world.demo_state(), {testing::kAliceName, testing::kAlicePassword, "test pc"}).has_value());
  world.model.refuse_next(std::string(kRefreshPath), 503, "server_unavailable", 8);
  testing::LauncherWindowOptions options{.test_commands = testing::request_count_command(world), .page_clock = true};
  auto answer = parse_json_strict(testing::run_window(std::shared_ptr<ApiState>(world.demo_state()),
                                                      std::string(kRestorePrelude) + kBackoff, "restore-backoff",
                                                      std::move(options)));
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ((*answer)["clock"], true);
  EXPECT_EQ((*answer)["offline"], "offline");
  // The last step holds: neither shorter nor at once once the steps run out.
  EXPECT_EQ((*answer)["gaps"], Json::array({2, 4, 8, 16, 30, 60, 60}));
  EXPECT_EQ((*answer)["restored"], true);
  EXPECT_EQ((*answer)["triesAfterRestore"], Json::array({0, 0})) << "a try left over from the backoff went out after the restore";
  EXPECT_EQ(world.requests_to(kRefreshPath), 9u);
}

// The refresh at start is refused: what the screen and the sidebar say, and
// whether the page goes on trying.
constexpr char kRefused[] = R"JS(
out.view = screen.dataset.view;
const error = document.querySelector("#signin-form .form-error");
out.formError = error.hidden ? null : error.textContent;
out.heading = document.querySelector("#offline-panel h2").textContent;
out.account = document.querySelector("#content-summary").textContent;
out.nav = document.querySelector(".nav-item[data-screen=signin]").textContent;
out.nextTry = await nextTry(70);
return JSON.stringify(out);
)JS";

TEST(OfflineWindow, ASignInTheServerBlockedIsGoneWhileOneItCouldNotRestoreIsKept) {
  struct Case {
    int status;
    const char* code;
    const char* view;
    const char* account;
    bool kept;  // the saved sign-in, and with it the tries
  };
  const Case cases[] = {
      {401, "outside_zel_account_blocked", "signin", "signed out", false},
      {403, "protected_download_abuse_blocked", "signin", "signed out", false},
      {429, "rate_limited", "offline", "saved sign-in, server not reached", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    SignInWorld world;
    ASSERT_TRUE(auth_login(*world.demo_state(), {testing::kAliceName, testing::kAlicePassword, "test pc"}).has_value());
    world.model.refuse_next(std::string(kRefreshPath), c.status, c.code, 2);
    testing::LauncherWindowOptions options{.test_commands = testing::request_count_command(world), .page_clock = true};
    auto answer = parse_json_strict(testing::run_window(std::shared_ptr<ApiState>(world.demo_state()),
                                                        std::string(kRestorePrelude) + kRefused,
                                                        std::string("restore-refused-") + c.code, std::move(options)));
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ((*answer)["clock"], true);
    EXPECT_EQ((*answer)["view"], c.view);
    EXPECT_EQ((*answer)["account"], c.account);
    EXPECT_EQ(world.session_file_exists(), c.kept);
    if (c.kept) {
      EXPECT_EQ((*answer)["heading"], "Your saved sign-in could not be restored yet");
      EXPECT_EQ((*answer)["nav"], "Account");
      EXPECT_EQ((*answer)["nextTry"], 2);
    } else {
      EXPECT_TRUE((*answer)["formError"].is_string() && !(*answer)["formError"].get<std::string>().empty())
          << (*answer)["formError"];
      EXPECT_EQ((*answer)["nav"], "Sign in");
      EXPECT_EQ((*answer)["nextTry"], nullptr) << "a removed sign-in was tried again";
    }
  }
}

// The page's start-up commands go out before its modules run (index.html):
// each reaches the native side once, and the module that asks for it takes
// its reply, so none is left over and the saved sign-in is restored with one
// refresh. An event sent while the page starts (here a maintenance notice,
// on the head's first commands) reaches the module that listens for it.
constexpr char kStartupCommands[] = R"JS(
out.restored = await until(() => document.querySelector("#screen-signin").dataset.view === "session");
out.started = document.documentElement.dataset.started;
out.left = [...globalThis[Symbol.for("korvelin.startup-commands")].keys()];
const notice = document.querySelector("#maintenance-notice");
out.notice = await until(() => !notice.hidden) ? notice.querySelector("[data-message]").textContent : null;
return JSON.stringify(out);
)JS";

TEST(SignInWindow, EachStartUpCommandGoesOutOnceAndReachesTheModuleThatAsks) {
  SignInWorld world;
  ASSERT_TRUE(auth_login(*world.demo_state(), {testing::kAliceName, testing::kAlicePassword, "test pc"}).has_value());
  const size_t refreshes_before = world.requests_to(kRefreshPath);
  std::map<std::string, int> received;
  testing::LauncherWindowOptions options{.test_commands = [&received](shell::Invocation& invocation) {
    if (++received[invocation.command] == 1 && invocation.command == "maintenance_state") {
      invocation.app.emit("maintenance-state",
                          R"({"revision":99,"authenticated":false,"state":{"enabled":true,"message":"Early notice"}})");
    }
    return false;
  }};
  auto answer = parse_json_strict(testing::run_window(std::shared_ptr<ApiState>(world.demo_state()), kStartupCommands,
                                                      "startup-commands", std::move(options)));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["restored"], true);
  EXPECT_EQ((*answer)["started"], "true");
  EXPECT_EQ((*answer)["left"], Json::array()) << "sent at start, and no module asked for it";
  EXPECT_EQ((*answer)["notice"], "Early notice") << "an event sent while the page started was lost";
  // The shell answers the window and app plugins' commands itself; these
  // are the dispatcher's.
  for (const char* command : {"maintenance_state", "startup_trace_clock", "system_ui_locale", "download_zel_root",
                              "download_history", "update_status", "auth_current"}) {
    EXPECT_EQ(received[command], 1) << command;
  }
  EXPECT_EQ(world.requests_to(kRefreshPath) - refreshes_before, 1u);
}

}  // namespace
}  // namespace korvelin::shell
