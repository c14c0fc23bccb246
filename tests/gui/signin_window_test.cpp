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
#include "sim/download_routes.h"
#include "sim/event_stream_routes.h"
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
  if (auto owner = state->event_owner.lock(); owner && **owner) (**owner)->abort();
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

// Signs alice in through the form; PASSWORD is defined before it.
constexpr char kFormSignIn[] = R"JS(
const form = document.querySelector("#signin-form");
await until(() => screen.dataset.view === "signin");
form.elements.username.value = "alice";
form.elements.password.value = PASSWORD;
form.requestSubmit();
out.signedIn = await until(() => screen.dataset.view === "session");
)JS";

constexpr char kLive[] = R"JS(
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
      "const PASSWORD = " + to_compact_json(Json(std::string(korvelin::testing::kAlicePassword))) + ";\n" + kFormSignIn + kLive;
  auto answer = parse_json_strict(
      run_window(std::shared_ptr<ApiState>(world.demo_state()), script, "live-maintenance", EventStream::on));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["live"], true);
  EXPECT_EQ((*answer)["noticeShown"], true);
  EXPECT_EQ((*answer)["notice"], "Back at five");
  EXPECT_EQ((*answer)["deployments"], "premium (en), premium (ru)");
}

constexpr char kDownload[] = R"JS(
document.querySelector(".nav-item[data-screen=catalog]").click();
const list = document.querySelector("#catalog-packages");
out.listed = await until(() => list.querySelectorAll(".catalog-download").length === 2);
const state = document.querySelector("#download-progress-state");
list.querySelectorAll(".catalog-download")[0].click();
out.completed = await until(() => state.textContent === "completed");
out.history = await until(() => document.querySelector("#download-history .history-record") !== null);
list.querySelectorAll(".catalog-download")[1].click();
const speed = document.querySelector("#download-progress-speed");
out.downloading = await until(() => state.textContent === "downloading" && speed.textContent !== "");
out.speed = speed.textContent;
out.timeLeft = document.querySelector("#download-progress-eta").textContent;
out.bytes = document.querySelector("#download-progress-bytes").textContent;
document.querySelector("[data-screen=downloads]").click();  // the screenshot shows this screen
document.querySelector("#download-cancel").click();
out.cancelled = await until(() => state.textContent === "cancelled");
const failure = document.querySelector("#download-failure");
out.failure = failure.hidden ? null : failure.textContent;
out.retryShown = !document.querySelector("#download-retry").hidden;
return JSON.stringify(out);
)JS";

TEST(DownloadWindow, DownloadsAPackageWithProgressAndCancelsTheNextKeepingTheFile) {
  korvelin::testing::SignInWorld world;
  korvelin::testing::DownloadModel downloads(world.model);
  downloads.set_artifact_chunk_size(16 * 1024);
  const auto small = downloads.add_package("small", "1.0", "{\"small\":true}");
  const auto slow = downloads.add_package("slow", "2.0", std::string(2 * 1024 * 1024, ' ') + "{}");
  downloads.set_default_lane("en", {small, slow});
  const std::string slow_size = std::to_string(slow.content.size());
  downloads.script_artifact([slow_size](korvelin::testing::DoubleResponse& r) {
    for (const auto& h : r.headers) {
      if (h.name == "X-Korvelin-Delivered-Size" && h.value == slow_size) r.chunk_delay = std::chrono::milliseconds(20);
    }
  });
  downloads.install(*world.server);
  const std::string script =
      "const PASSWORD = " + to_compact_json(Json(std::string(korvelin::testing::kAlicePassword))) + ";\n" + kFormSignIn + kDownload;
  auto answer = parse_json_strict(run_window(std::shared_ptr<ApiState>(world.demo_state()), script, "download-cancelled"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["listed"], true);
  EXPECT_EQ((*answer)["completed"], true);
  EXPECT_EQ((*answer)["history"], true);
  EXPECT_EQ((*answer)["downloading"], true) << answer->dump();
  EXPECT_NE((*answer)["timeLeft"], "");
  EXPECT_EQ((*answer)["cancelled"], true);
  EXPECT_EQ((*answer)["failure"], "Download cancelled. The previous waypoint file was kept.");
  EXPECT_EQ((*answer)["retryShown"], true);
  EXPECT_EQ(world.folders.dir.read("zel/waypoints.json"), "{\"small\":true}");
}

}  // namespace
}  // namespace korvelin::shell
