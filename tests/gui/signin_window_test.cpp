// Signing in through the real window (under Xvfb): the front end restores
// nothing, shows the API's refusal of a wrong password, signs in with the
// right one while marking itself busy, and a second launcher on the same data
// folder opens signed in and signs out. The API is the simulator's model, served over HTTPS
// on loopback and reached as the demo build reaches it.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "event_stream/connection.h"
#include "shell/webkit/webkit_shell.h"
#include "gui/page_probe.h"
#include "sim/event_stream_routes.h"
#include "support/signin_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {


// Page helpers shared by both runs: the sign-in screen and a bounded wait
// for a condition the page reaches on its own.
const std::string kPrelude = std::string(korvelin::testing::kPageScriptPrelude) + R"JS(
const screen = document.querySelector("#screen-signin");
)JS";

constexpr char kSignIn[] = R"JS(
out.formShown = await until(() => screen.dataset.view === "signin");
let sawBusy = false;
new MutationObserver(() => { sawBusy ||= screen.getAttribute("aria-busy") === "true"; })
  .observe(screen, { attributes: true });
const form = document.querySelector("#signin-form");
const error = form.querySelector(".form-error");
form.elements.username.value = "alice";
form.elements.password.value = "not the password";
form.requestSubmit();
await until(() => !error.hidden);
out.refusal = error.textContent;
form.elements.password.value = PASSWORD;
form.requestSubmit();
out.signedIn = await until(() => screen.dataset.view === "session");
out.user = document.querySelector("#session-facts [data-field=username]").textContent;
out.sawBusy = sawBusy;
return JSON.stringify(out);
)JS";

constexpr char kRestored[] = R"JS(
out.restored = await until(() => screen.dataset.view === "session");
out.user = document.querySelector("#session-facts [data-field=username]").textContent;
document.querySelector("#signout-button").click();
out.signedOut = await until(() => screen.dataset.view === "signin");
return JSON.stringify(out);
)JS";

enum class EventStream { off, on };

// Runs one launcher window over `state`, runs `script` in its page once it has
// loaded, saves a screenshot, closes the application and answers what the
// script returned. With the event stream on, the setup starts it as the
// launcher's setup hook does, and it is aborted when the window has closed.
std::string run_window(std::shared_ptr<ApiState> state, const std::string& script, const std::string& name,
                       EventStream stream = EventStream::off) {
  auto context = build_generated_context(embedded_asset_table());
  if (!context) return "no context: " + context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
  ShellSetup setup;
  setup.states.manage(state);
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.setup.push_back([state, stream](const AppHandle& handle) -> ShellStatus {
    **state->event_sink.lock() = handle.event_sink();
    if (stream == EventStream::on) **state->event_owner.lock() = spawn_event_stream(state);
    return {};
  });
  setup.invoke_handler = [](Invocation& invocation) { return handle_ipc_invoke(invocation); };

  auto answer = korvelin::testing::run_page_script(shell, std::move(setup), kPrelude + script, name);
  if (auto owner = state->event_owner.lock(); owner && **owner) (**owner)->abort();
  return answer;
}

TEST(SignInWindow, SignsInThroughTheFormIsSignedInAfterARestartAndSignsOut) {
  korvelin::testing::SignInWorld world;
  const std::string password = korvelin::testing::kAlicePassword;
  const std::string sign_in = "const PASSWORD = " + to_compact_json(Json(password)) + ";\n" + kSignIn;

  auto first = parse_json_strict(run_window(std::shared_ptr<ApiState>(world.demo_state()), sign_in, "signin-signed-in"));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["formShown"], true);
  EXPECT_EQ((*first)["refusal"], "Your username/email or password is incorrect.");
  EXPECT_EQ((*first)["signedIn"], true);
  EXPECT_EQ((*first)["user"], "alice");
  EXPECT_EQ((*first)["sawBusy"], true);
  EXPECT_TRUE(world.session_file_exists());

  auto second = parse_json_strict(run_window(std::shared_ptr<ApiState>(world.demo_state()), kRestored, "signin-signed-out"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["restored"], true);
  EXPECT_EQ((*second)["user"], "alice");
  EXPECT_EQ((*second)["signedOut"], true);
  EXPECT_FALSE(world.session_file_exists());
}

constexpr char kLive[] = R"JS(
const form = document.querySelector("#signin-form");
await until(() => screen.dataset.view === "signin");
form.elements.username.value = "alice";
form.elements.password.value = PASSWORD;
form.requestSubmit();
out.signedIn = await until(() => screen.dataset.view === "session");
const indicator = document.querySelector("#live-indicator");
out.live = await until(() => indicator.dataset.state === "live");
const notice = document.querySelector("#maintenance-notice");
out.noticeShown = await until(() => !notice.hidden);
out.notice = notice.textContent;
document.querySelector(".nav-item[data-screen=catalog]").click();
const deployments = document.querySelector("#content-state [data-field=state]");
await until(() => deployments.textContent.includes("(ru)"));
out.deployments = deployments.textContent;
return JSON.stringify(out);
)JS";

TEST(LiveWindow, EventsPushedByTheServerAppearOnThePage) {
  korvelin::testing::SignInWorld world;
  korvelin::testing::EventStreamModel events;
  events.set_content({{"premium", "en", "5e1f0c2a-7d3b-4c6e-9a8f-000000000101", 1}});
  events.install(*world.server);
  // Once the window's stream is open, the server switches maintenance on and deploys a second locale.
  std::jthread server_side([&events](std::stop_token stop) {
    while (!stop.stop_requested() && !events.wait_for_live_streams(1, std::chrono::milliseconds(100))) {
    }
    if (stop.stop_requested()) return;
    events.set_maintenance({true, "Back at five"});
    auto content = events.content();
    content.push_back({"premium", "ru", "5e1f0c2a-7d3b-4c6e-9a8f-000000000102", 1});
    events.set_content(content);
  });
  const std::string script =
      "const PASSWORD = " + to_compact_json(Json(std::string(korvelin::testing::kAlicePassword))) + ";\n" + kLive;
  auto answer = parse_json_strict(
      run_window(std::shared_ptr<ApiState>(world.demo_state()), script, "live-maintenance", EventStream::on));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["live"], true);
  EXPECT_EQ((*answer)["noticeShown"], true);
  EXPECT_EQ((*answer)["notice"], "Back at five");
  EXPECT_EQ((*answer)["deployments"], "premium (en), premium (ru)");
}

}  // namespace
}  // namespace korvelin::shell
