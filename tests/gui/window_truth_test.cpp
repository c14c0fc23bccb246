// The window says only what is true, tried through the real page under Xvfb
// against the API double: a saved sign-in survives a start while the server
// is out of reach and comes back with it; a download folder remembered from
// an earlier run is asked for again before a download goes there; the
// Updates and Downloads screens show the launcher's own version and the
// default folder. Each screen is kept as a screenshot at the minimum window
// size and filling the screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"
#include "gui/launcher_window.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "sim/download_routes.h"
#include "support/api_state_fixture.h"
#include "support/scripted_folder_picker.h"
#include "support/signin_fixture.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::LauncherWindowOptions;

// The demo's catalog with lanes whose releases download for real.
struct DownloadWorld {
  DownloadWorld() {
    korvelin::testing::install_demo_content(content, {.maintenance_message = std::nullopt, .downloads = &downloads});
    content.install(*world.server);
    downloads.install_transfers(*world.server);
  }
  korvelin::testing::SignInWorld world;
  korvelin::testing::DownloadModel downloads{world.model};
  korvelin::testing::ContentModel content{{korvelin::testing::auth_model_accounts(world.model)}};
};

// Started with the server gone: the saved sign-in is kept and tried again,
// a little later after each failure; once the server is back, Retry brings
// the session back without the form ever showing.
constexpr char kOffline[] = R"JS(
const screen = document.querySelector("#screen-signin");
const form = document.querySelector("#signin-form");
let formSeen = false;
new MutationObserver(() => { formSeen ||= getComputedStyle(form).display !== "none"; })
  .observe(screen, { attributes: true, subtree: true });
out.offline = await until(() => screen.dataset.view === "offline");
out.heading = document.querySelector("#offline-panel h2").textContent;
out.reason = document.querySelector("#offline-reason").textContent;
out.delays = [screen.dataset.retryDelay];
out.account = document.querySelector("#content-summary").textContent;
await shots("signin-offline");
const retry = document.querySelector("#offline-retry");
retry.click();
await until(() => screen.getAttribute("aria-busy") === null && screen.dataset.retryDelay !== out.delays[0]);
out.delays.push(screen.dataset.retryDelay);
await ipc.invoke("gui_test_server_back");
retry.click();
out.restored = await until(() => screen.dataset.view === "session");
out.user = document.querySelector("#session-facts [data-field=username]").textContent;
out.formSeen = formSeen || getComputedStyle(form).display !== "none";
return JSON.stringify(out);
)JS";

TEST(OfflineWindow, KeepsTheSavedSignInWhileTheServerIsAwayAndRestoresItWhenItIsBack) {
  korvelin::testing::SignInWorld world;
  auto first = parse_json_strict(korvelin::testing::run_window(std::shared_ptr<ApiState>(world.demo_state()),
                                                               korvelin::testing::after_signing_in_as_alice("return JSON.stringify(out);"),
                                                               "offline-first-run"));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ((*first)["signedIn"], true);

  const uint16_t port = world.server->port();
  const auto certificates = world.server->certificates();
  world.server->stop();
  LauncherWindowOptions options;
  std::unique_ptr<korvelin::testing::ApiDouble> back;
  options.test_commands = [&](Invocation& invocation) {
    if (invocation.command != "gui_test_server_back") return false;
    auto started = korvelin::testing::ApiDouble::start({.port = port, .certificates = certificates});
    if (started) {
      back = std::move(*started);
      world.model.install(*back);
    }
    invocation.resolver.resolve_json(started ? "true" : "false");
    return true;
  };
  auto second = parse_json_strict(
      korvelin::testing::run_window(std::shared_ptr<ApiState>(world.demo_state()), kOffline, "signin-restored", std::move(options)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["offline"], true);
  EXPECT_EQ((*second)["heading"], "Korvelin cannot be reached");
  EXPECT_EQ((*second)["reason"], "Could not reach Korvelin. Check your connection and try again.");
  EXPECT_EQ((*second)["delays"], Json::array({"2", "4"}));
  EXPECT_EQ((*second)["account"], "saved sign-in, server not reached");
  EXPECT_EQ((*second)["restored"], true);
  EXPECT_EQ((*second)["user"], "alice");
  EXPECT_EQ((*second)["formSeen"], false);
  EXPECT_TRUE(world.session_file_exists());
  if (back) back->stop();
}

// First run: the folder is picked on the Downloads screen and a download goes there.
constexpr char kPickAndDownload[] = R"JS(
document.querySelector("[data-screen=downloads]").click();
const folder = document.querySelector("#download-folder");
document.querySelector("#choose-folder").click();
out.picked = await until(() => folder.textContent === FOLDER) ? folder.textContent : folder.textContent;
out.origin = document.querySelector("#download-folder-origin").textContent;
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
await until(() => catalog.dataset.loaded === "true");
const rows = () => [...document.querySelectorAll("#catalog-rows .catalog-row")];
rows()[0].querySelector(".catalog-download").click();
const panel = document.querySelector("#download-progress");
out.completed = await until(() => panel.dataset.state === "completed");
out.into = document.querySelector("#download-progress-folder").textContent;
return JSON.stringify(out);
)JS";

// After the restart (signed in from the saved sign-in): the screen names the
// remembered folder and says it is asked for again; Download opens the picker (dismissed: nothing starts,
// and the page says why), then again (picked: the download goes there).
constexpr char kRemembered[] = R"JS(
out.restored = await until(() => document.querySelector("#screen-signin").dataset.view === "session");
document.querySelector("[data-screen=downloads]").click();
out.shown = document.querySelector("#download-folder").textContent;
out.origin = document.querySelector("#download-folder-origin").textContent;
out.defaultFolder = document.querySelector("#default-folder").textContent;
await shots("downloads-remembered-folder");
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
await until(() => catalog.dataset.loaded === "true");
const rows = () => [...document.querySelectorAll("#catalog-rows .catalog-row")];
const panel = document.querySelector("#download-progress");
rows()[1].querySelector(".catalog-download").click();
out.notStarted = await until(() => panel.dataset.state === "not started");
out.banner = document.querySelector("#error-banner").hidden ? null : document.querySelector("#error-message").textContent;
await shot("catalog-download-not-started");
rows()[1].querySelector(".catalog-download").click();
out.completed = await until(() => panel.dataset.state === "completed");
out.bannerAfter = document.querySelector("#error-banner").hidden ? null : document.querySelector("#error-message").textContent;
out.into = document.querySelector("#download-progress-folder").textContent;
document.querySelector("[data-screen=downloads]").click();
document.querySelector("#use-default-folder").click();
out.afterDefault = document.querySelector("#download-folder").textContent;
return JSON.stringify(out);
)JS";

TEST(DownloadFolderWindow, ARememberedFolderIsAskedForAgainBeforeADownloadGoesThere) {
  DownloadWorld setting;
  auto& world = setting.world;
  const std::string maps = world.folders.dir.join("maps");
  std::filesystem::create_directories(maps);
  const std::string folder_literal = "const FOLDER = " + to_compact_json(Json(maps)) + ";\n";

  auto picker = std::make_shared<testing::ScriptedFolderPicker>();
  picker->push_path(maps);
  LauncherWindowOptions first_options{.picker = picker};
  auto first = parse_json_strict(korvelin::testing::run_window(
      std::shared_ptr<ApiState>(world.demo_state()), folder_literal + korvelin::testing::after_signing_in_as_alice(kPickAndDownload),
      "downloads-first-run", std::move(first_options)));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["picked"], maps);
  EXPECT_EQ((*first)["origin"], "by you, in this session");
  EXPECT_EQ((*first)["completed"], true);
  EXPECT_EQ((*first)["into"], maps);
  EXPECT_TRUE(std::filesystem::exists(maps + "/waypoints.json"));

  auto again = std::make_shared<testing::ScriptedFolderPicker>();
  again->push_dismissed();
  again->push_path(maps);
  LauncherWindowOptions second_options{.picker = again, .keep_remembered_folder = true};
  auto second = parse_json_strict(korvelin::testing::run_window(
      std::shared_ptr<ApiState>(world.demo_state()), kRemembered,
      "downloads-after-restart", std::move(second_options)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["restored"], true);
  EXPECT_EQ((*second)["shown"], maps);
  EXPECT_EQ((*second)["origin"], "by you, in an earlier session; Download asks you to choose it again");
  EXPECT_EQ((*second)["defaultFolder"], world.folders.dir.join("zel"));
  EXPECT_EQ((*second)["notStarted"], true);
  const std::string banner = (*second)["banner"].is_string() ? (*second)["banner"].get<std::string>() : "";
  EXPECT_TRUE(banner.find("was not downloaded: no folder was chosen") != std::string::npos) << banner;
  EXPECT_EQ((*second)["completed"], true);
  EXPECT_EQ((*second)["bannerAfter"], nullptr);
  EXPECT_EQ((*second)["into"], maps);
  EXPECT_EQ((*second)["afterDefault"], world.folders.dir.join("zel"));
  ASSERT_EQ(again->requests().size(), 2u);
  EXPECT_EQ(again->requests()[0].title, "Choose the folder to install into (last time: " + maps + ")");
  EXPECT_FALSE(std::filesystem::exists(world.folders.dir.join("zel/waypoints.json"))) << "a download went to the default folder";
  EXPECT_TRUE(world.folders.dir.read("maps/waypoints.json").find("\"package\"") != std::string::npos);
  world.server->stop();
}

// A download that fails shows the native side's message; the Retry that
// succeeds takes it away, from the panel and from the banner.
constexpr char kRetry[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
await until(() => catalog.dataset.loaded === "true");
const panel = document.querySelector("#download-progress");
document.querySelector("#catalog-rows .catalog-row .catalog-download").click();
out.failed = await until(() => panel.dataset.state === "failed");
const failure = document.querySelector("#download-failure");
const banner = document.querySelector("#error-banner");
await until(() => !failure.hidden);
out.failure = failure.textContent;
out.bannerShown = !banner.hidden;
document.querySelector("[data-screen=downloads]").click();
await shots("downloads-failed");
document.querySelector("#download-retry").click();
out.completed = await until(() => panel.dataset.state === "completed");
out.failureAfter = failure.hidden ? null : failure.textContent;
out.bannerAfter = !banner.hidden;
return JSON.stringify(out);
)JS";

TEST(DownloadWindow, ASuccessfulRetryTakesAwayTheFailuresMessage) {
  DownloadWorld setting;
  auto& world = setting.world;
  auto& downloads = setting.downloads;
  auto served = std::make_shared<int>(0);
  downloads.script_artifact([served](korvelin::testing::DoubleResponse& r) {
    if ((*served)++ == 0) r.status = 500;
  });
  auto answer = parse_json_strict(korvelin::testing::run_window(
      std::shared_ptr<ApiState>(world.demo_state()), korvelin::testing::after_signing_in_as_alice(kRetry), "download-retried"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["failed"], true);
  EXPECT_NE((*answer)["failure"], "");
  EXPECT_EQ((*answer)["bannerShown"], true);
  EXPECT_EQ((*answer)["completed"], true);
  EXPECT_EQ((*answer)["failureAfter"], nullptr);
  EXPECT_EQ((*answer)["bannerAfter"], false);
  world.server->stop();
}

// The sign-in forms' own checks, run in the page on the limits the native
// side enforces: characters for signing in, bytes for a new account.
constexpr char kRules[] = R"JS(
const rules = await import("/scripts/signin-rules.js");
const cases = [
  ["login", { username: " " + "a".repeat(63) + " ", password: "p".repeat(12) }],
  ["login", { username: "a".repeat(64), password: "p".repeat(12) }],
  ["login", { username: "\u3000\u00a0", password: "p".repeat(12) }],
  ["login", { username: "alice", password: "" }],
  ["login", { username: "alice", password: "\u0436".repeat(257) }],
  ["login", { username: "alice", password: "p", deviceName: "d".repeat(129) }],
  ["register", { username: "\u0436".repeat(32), email: "a@b.c", password: "\u0436".repeat(6) }],
  ["register", { username: "\u0436".repeat(33), email: "a@b.c", password: "p".repeat(12) }],
  ["register", { username: "bob", email: " A@B.C ", password: "p".repeat(12) }],
  ["register", { username: "bob", email: "a@b", password: "p".repeat(12) }],
  ["register", { username: "bob", email: "a@@b.c", password: "p".repeat(12) }],
  ["register", { username: "bob", email: "a b@c.d", password: "p".repeat(12) }],
  ["register", { username: "bob", email: "a@b.c", password: "p".repeat(11) }],
  ["register", { username: "bob", email: "a@b.c", password: "p".repeat(257) }],
  ["password", { password: "\u0436".repeat(12) }],
  ["password", { password: "p".repeat(257) }],
];
const check = { login: rules.checkLogin, register: rules.checkRegistration, password: rules.checkNewPassword };
return JSON.stringify(cases.map(([form, fields]) => check[form](fields)));
)JS";

TEST(SignInRules, TheFormsSayWhatIsWrongBeforeSending) {
  auto answer = parse_json_strict(
      korvelin::testing::run_window(korvelin::testing::make_test_api_state("/tmp/zel"), kRules, "signin-rules"));
  ASSERT_TRUE(answer.has_value());
  const Json expected = Json::array({
      "A username or email has at most 64 characters.",  // the spaces around it count
      nullptr,
      "Enter your username or email.",
      "Enter your password.",
      "A password has at most 256 characters.",
      "The device name can have at most 128 characters.",
      nullptr,  // 64 bytes of name, 12 bytes of password
      "A username can be at most 64 bytes long (32 Cyrillic or 21 Chinese letters).",
      nullptr,
      "Enter a valid email address.",
      "Enter a valid email address.",
      "Enter a valid email address.",
      "Password must contain at least 12 characters.",
      "A password can be at most 256 bytes long.",
      nullptr,
      "Use a password with 12 to 256 characters.",
  });
  EXPECT_EQ(*answer, expected);
}

// The title bar and the resize edges against the window commands' contract:
// the shell's answers are stood in for in the page (the commands are the
// shell's), so the test sees exactly what the page sends and what it makes
// of the answers.
constexpr char kWindowControls[] = R"JS(
// The page asks the shell once at start; its answer must be in before the
// shell's window commands are replaced, or it lands after the replaced ones.
await until(() => document.documentElement.dataset.maximized !== undefined);
const handler = globalThis.webkit.messageHandlers.korvelin;
const real = handler.postMessage.bind(handler);
const sent = [];
let maximized = false;
handler.postMessage = (text) => {
  const message = JSON.parse(text);
  if (!message.cmd.startsWith("plugin:window|")) return real(text);
  sent.push(message);
  if (message.cmd === "plugin:window|toggle_maximize") maximized = !maximized;
  if (message.cmd === "plugin:window|is_maximized") return Promise.resolve({ ok: true, json: String(maximized) });
  if (message.cmd === "plugin:window|start_resize_dragging") return Promise.resolve({ ok: false, json: "\"refused\"" });
  return Promise.resolve({ ok: true, json: "null" });
};
const button = document.querySelector("[data-window=toggle_maximize]");
out.before = button.title;
button.click();
await until(() => button.title !== out.before);
out.after = button.title;
out.edgesHidden = getComputedStyle(document.querySelector(".resize-edges")).display === "none";
button.click();
await until(() => button.title === out.before);
out.restored = button.title;
const edge = document.querySelector("[data-resize=SouthEast]");
edge.dispatchEvent(new MouseEvent("mousedown", { button: 2, bubbles: true }));
edge.dispatchEvent(new MouseEvent("mousedown", { button: 0, bubbles: true }));
await frames();
out.resize = sent.filter((m) => m.cmd === "plugin:window|start_resize_dragging");
out.banner = document.querySelector("#error-banner").hidden;
return JSON.stringify(out);
)JS";

TEST(WindowControls, TooltipFollowsTheMaximizedStateAndEdgesAskForAResize) {
  auto answer = parse_json_strict(
      korvelin::testing::run_window(korvelin::testing::make_test_api_state("/tmp/zel"), kWindowControls, "window-controls"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["before"], "Maximize");
  EXPECT_EQ((*answer)["after"], "Restore");
  EXPECT_EQ((*answer)["edgesHidden"], true);
  EXPECT_EQ((*answer)["restored"], "Maximize");
  EXPECT_EQ((*answer)["resize"], Json::array({{{"cmd", "plugin:window|start_resize_dragging"}, {"payload", {{"value", "SouthEast"}}}}}));
  EXPECT_EQ((*answer)["banner"], true) << "a refused resize is no error to show";
}

// The Updates screen and the update line name the launcher's own version.
constexpr char kUpdates[] = R"JS(
const line = document.querySelector("#update-line-text");
out.line = await until(() => line.textContent.startsWith("Korvelin Launcher 0")) ? line.textContent : line.textContent;
document.querySelector("[data-screen=updates]").click();
out.version = document.querySelector("#update-state [data-field=ownVersion]").textContent;
await shots("updates");
document.querySelector("[data-screen=downloads]").click();
await shots("downloads-default-folder");
return JSON.stringify(out);
)JS";

TEST(UpdatesWindow, ShowsTheLaunchersOwnVersion) {
  korvelin::testing::SignInWorld world;
  auto answer = parse_json_strict(
      korvelin::testing::run_window(std::shared_ptr<ApiState>(world.demo_state()), kUpdates, "updates-screen"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["line"], "Korvelin Launcher 0.1.7 \u2014 updates not checked yet");
  EXPECT_EQ((*answer)["version"], "0.1.7");
}

}  // namespace
}  // namespace korvelin::shell
