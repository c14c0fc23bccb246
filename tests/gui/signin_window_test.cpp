// Signing in through the real window (under Xvfb): the front end restores
// nothing, shows the API's refusal of a wrong password, signs in with the
// right one while marking itself busy, and a second launcher on the same data
// folder opens signed in and signs out. The API is the simulator's model, served over HTTPS
// on loopback and reached as the demo build reaches it.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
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
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "sim/download_routes.h"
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

// Signs in as alice through the form; the scripts below go on from there.
constexpr char kSignInAsAlice[] = R"JS(
out.formShown = await until(() => screen.dataset.view === "signin");
const form = document.querySelector("#signin-form");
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
      "const PASSWORD = " + to_compact_json(Json(std::string(korvelin::testing::kAlicePassword))) + ";\n" +
      kSignInAsAlice + kLive;
  auto answer = parse_json_strict(
      run_window(std::shared_ptr<ApiState>(world.demo_state()), script, "live-maintenance", EventStream::on));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["live"], true);
  EXPECT_EQ((*answer)["noticeShown"], true);
  EXPECT_EQ((*answer)["notice"], "Back at five");
  EXPECT_EQ((*answer)["deployments"], "premium (en), premium (ru)");
}

// Signs in, opens the catalog, switches the content language and opens one
// package's presentation; the screenshot shows the catalog with the
// maintenance notice above it.
constexpr char kCatalog[] = R"JS(
const notice = document.querySelector("#maintenance-notice");
out.notice = await until(() => !notice.hidden) ? notice.textContent : null;
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const rows = () => [...document.querySelectorAll("#catalog-rows .catalog-row")];
out.rows = rows().length;
out.firstTitle = rows()[0]?.querySelector("[data-cell=title]").textContent ?? null;
out.updates = rows().filter((row) => row.dataset.state === "update").length;
const localeSelect = document.querySelector("#catalog-locale");
localeSelect.value = "ru";
localeSelect.dispatchEvent(new Event("change"));
out.ruTitle = await until(() => /[\u0400-\u04FF]/.test(rows()[0]?.querySelector("[data-cell=title]").textContent ?? ""))
  ? rows()[0].querySelector("[data-cell=title]").textContent : null;
rows()[0].click();
const detail = document.querySelector("#catalog-detail-text");
out.presentation = await until(() => detail.textContent.startsWith("\u0422\u043e\u0447\u043a\u0438")) ? detail.textContent : detail.textContent;
out.status = document.querySelector("#catalog-status").textContent;
out.errorShown = !document.querySelector("#catalog-error").hidden;
return JSON.stringify(out);
)JS";

// Runs `script` after signing in as alice, against the simulator's demo
// content; with `options.downloads` set its lanes' artifacts are served too.
std::expected<Json, JsonParseError> run_signed_in_window(korvelin::testing::SignInWorld& world,
                                                         const korvelin::testing::DemoContentOptions& options,
                                                         const char* script, const std::string& name) {
  korvelin::testing::ContentModel content({korvelin::testing::auth_model_accounts(world.model)});
  korvelin::testing::install_demo_content(content, options);
  content.install(*world.server);
  if (options.downloads != nullptr) options.downloads->install_transfers(*world.server);
  const std::string password = korvelin::testing::kAlicePassword;
  const std::string body = "const PASSWORD = " + to_compact_json(Json(password)) + ";\n" + kSignInAsAlice + script;
  auto result = parse_json_strict(run_window(std::shared_ptr<ApiState>(world.demo_state()), body, name));
  // The double's routes use the content model, which goes first.
  world.server->stop();
  return result;
}

TEST(SignInWindow, OpensTheCatalogAfterSigningInWithTheMaintenanceNotice) {
  korvelin::testing::SignInWorld world;
  auto result = run_signed_in_window(world, {}, kCatalog, "catalog");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["signedIn"], true);
  EXPECT_EQ((*result)["notice"], korvelin::testing::DemoContentOptions{}.maintenance_message.value());
  EXPECT_EQ((*result)["loaded"], true);
  EXPECT_GT((*result)["rows"].get<int>(), 5);
  EXPECT_EQ((*result)["firstTitle"], "Northern Europe: Hiking Trails");
  EXPECT_GT((*result)["updates"].get<int>(), 0);
  EXPECT_EQ((*result)["ruTitle"], "Северная Европа: Пешие маршруты");
  EXPECT_EQ((*result)["presentation"],
            "Точки маршрута, расстояния и высоты для каждой размеченной тропы, проверено в этом сезоне.");
  EXPECT_EQ((*result)["errorShown"], false);
}

// With 100,000 packages only the rows in view exist, also after scrolling to the end.
constexpr char kLargeCatalog[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const rows = () => document.querySelectorAll("#catalog-rows .catalog-row");
out.status = document.querySelector("#catalog-status").textContent;
out.rowsAtTop = rows().length;
const viewport = document.querySelector("#catalog-viewport");
viewport.scrollTop = viewport.scrollHeight;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
out.rowsAtEnd = rows().length;
out.lastIndex = Math.max(...[...rows()].map((row) => Number(row.dataset.index)));
return JSON.stringify(out);
)JS";

TEST(SignInWindow, ACatalogOfAHundredThousandPackagesRendersOnlyTheRowsInView) {
  korvelin::testing::SignInWorld world;
  auto result = run_signed_in_window(world, {.catalog_items = 100000, .maintenance_message = std::nullopt},
                                     kLargeCatalog, "catalog-large");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["loaded"], true);
  EXPECT_EQ((*result)["status"], "100,000 packages");
  EXPECT_LT((*result)["rowsAtTop"].get<int>(), 60);
  EXPECT_LT((*result)["rowsAtEnd"].get<int>(), 60);
  EXPECT_EQ((*result)["lastIndex"], 99999);
}

// Downloads the first package of the catalog through its row's button, with
// the history updated; starts the next, which shows its speed and time left,
// and cancels it: the first package's file stays and a retry is offered.
constexpr char kDownload[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const buttons = () => [...document.querySelectorAll("#catalog-rows .catalog-download")].filter((b) => !b.hidden);
out.buttons = buttons().length;
const state = document.querySelector("#download-progress-state");
buttons()[0].click();
out.completed = await until(() => state.textContent === "completed");
out.history = await until(() => document.querySelector("#download-history .history-record") !== null)
  ? document.querySelector("#download-history .history-title").textContent : null;
buttons()[1].click();
const speed = document.querySelector("#download-progress-speed");
out.downloading = await until(() => state.textContent === "downloading" && speed.textContent !== "");
out.timeLeft = document.querySelector("#download-progress-eta").textContent;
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
  // The first artifact comes at once, the next ones slowly enough to be cancelled midway.
  downloads.set_artifact_chunk_size(16 * 1024);
  auto served = std::make_shared<std::atomic<int>>(0);
  downloads.script_artifact([served](korvelin::testing::DoubleResponse& r) {
    if ((*served)++ > 0) r.chunk_delay = std::chrono::milliseconds(100);
  });
  auto answer = run_signed_in_window(world, {.maintenance_message = std::nullopt, .downloads = &downloads},
                                     kDownload, "download-cancelled");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["loaded"], true);
  EXPECT_GT((*answer)["buttons"].get<int>(), 1);
  EXPECT_EQ((*answer)["completed"], true);
  EXPECT_EQ((*answer)["history"], "Northern Europe: Hiking Trails");
  EXPECT_EQ((*answer)["downloading"], true) << answer->dump();
  EXPECT_NE((*answer)["timeLeft"], "");
  EXPECT_EQ((*answer)["cancelled"], true);
  EXPECT_EQ((*answer)["failure"], "Download cancelled. The previous waypoint file was kept.");
  EXPECT_EQ((*answer)["retryShown"], true);
  EXPECT_TRUE(world.folders.dir.read("zel/waypoints.json").starts_with(R"({"package":"eu-north-trails","contentLocale":"en")"));
}

}  // namespace
}  // namespace korvelin::shell
