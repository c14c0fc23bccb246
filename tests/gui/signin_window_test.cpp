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

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "shell/webkit/webkit_shell.h"
#include "gui/page_probe.h"
#include "support/signin_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::call_in_page;
using korvelin::testing::save_screenshot;

// Page helpers shared by both runs: the sign-in screen and a bounded wait
// for a condition the page reaches on its own.
constexpr char kPrelude[] = R"JS(
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
const screen = document.querySelector("#screen-signin");
const until = async (check) => {
  for (let i = 0; i < 600; i++) {
    if (check()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return false;
};
const out = {};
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

// Runs one launcher window over `state`, runs `script` in its page once it has
// loaded, saves a screenshot, closes the application and answers what the
// script returned.
std::string run_window(std::shared_ptr<ApiState> state, const std::string& script, const std::string& name) {
  auto context = build_generated_context(embedded_asset_table());
  if (!context) return "no context: " + context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
  ShellSetup setup;
  setup.states.manage(state);
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.setup.push_back([state](const AppHandle& handle) -> ShellStatus {
    **state->event_sink.lock() = handle.event_sink();
    return {};
  });
  setup.invoke_handler = [](Invocation& invocation) { return handle_ipc_invoke(invocation); };

  WebKitApp* app = nullptr;
  bool started = false;
  std::string answer;
  setup.on_page_load = [&](Window&, PageLoadPhase phase) {
    if (phase != PageLoadPhase::finished || started) return;
    started = true;
    call_in_page(app->web_view("main"), std::string(kPrelude) + script, [&](std::string result) {
      answer = std::move(result);
      save_screenshot(app->web_view("main"), name, [&](bool) { app->handle().exit(0); });
    });
  };
  auto built = shell.build_webkit(std::move(setup));
  if (!built) return "no window: " + built.error();
  app = built->get();
  auto code = app->run([](const AppHandle&, RunEvent&) {});
  if (!code) return "run failed: " + code.error();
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

}  // namespace
}  // namespace korvelin::shell
