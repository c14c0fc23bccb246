// The window says only what is true, tried through the real page under Xvfb
// against the API double: a saved sign-in survives a start while the server
// is out of reach, every screen says so, and it comes back with the server;
// the connection is shown as the page observes it, a notice the server sent
// is marked while the server is away, and a catalog error goes once it is
// back; a row says installed only while its folder holds the package, and a
// download that would replace another package asks first; a download folder
// remembered from an earlier run is asked for again before a download goes
// there; the Updates and Downloads screens show the launcher's own version
// and the default folder. Each screen is kept as a screenshot at the minimum
// window size and filling the screen.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"
#include "gui/launcher_window.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "sim/download_routes.h"
#include "sim/event_stream_routes.h"
#include "sim/simulator_control.h"
#include "support/api_state_fixture.h"
#include "support/scripted_folder_picker.h"
#include "support/signin_fixture.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::LauncherWindowOptions;

// The demo's catalog with lanes whose releases download for real, and the
// server event stream of the same deployments and maintenance. The server can
// be stopped and started again on its port, as a server that goes away and
// comes back; the page asks for that with "gui_test_stop_server" and
// "gui_test_server_back".
struct DownloadWorld {
  explicit DownloadWorld(korvelin::testing::DemoContentOptions options = {.maintenance_message = std::nullopt}) {
    events.set_content(korvelin::testing::simulator_demo_content());
    events.set_maintenance({options.maintenance_message.has_value(), options.maintenance_message});
    options.deployments = korvelin::testing::simulator_demo_content();
    options.downloads = &downloads;
    korvelin::testing::install_demo_content(content, options);
    install(*world.server);
  }
  ~DownloadWorld() {
    if (back) back->stop();
  }

  void install(korvelin::testing::ApiDouble& server) {
    content.install(server);
    downloads.install_transfers(server);
    events.install(server);
  }

  // The two test commands that take the server away and bring it back.
  std::function<bool(Invocation&)> server_switch() {
    return [this](Invocation& invocation) {
      if (invocation.command == "gui_test_stop_server") {
        events.cut_live_streams();
        world.server->stop();
      } else if (invocation.command == "gui_test_server_back") {
        auto started = korvelin::testing::ApiDouble::start({.port = port, .certificates = certificates});
        if (!started) return false;
        back = std::move(*started);
        world.model.install(*back);
        install(*back);
      } else {
        return false;
      }
      invocation.resolver.resolve_json("null");
      return true;
    };
  }

  korvelin::testing::SignInWorld world;
  const uint16_t port = world.server->port();
  const korvelin::testing::TestCertificates certificates = world.server->certificates();
  korvelin::testing::EventStreamModel events;
  korvelin::testing::DownloadModel downloads{world.model};
  korvelin::testing::ContentModel content{
      {korvelin::testing::auth_model_accounts(world.model), [this] { return events.maintenance(); }}};
  std::unique_ptr<korvelin::testing::ApiDouble> back;
};

// Started with the server gone: the saved sign-in is kept and tried again,
// a little later after each failure, and every screen says the same of the
// account (no screen asks to sign in); once the server is back, Retry brings
// the session back without the form ever showing, the connection follows and
// the catalog loads.
constexpr char kOffline[] = R"JS(
const screen = document.querySelector("#screen-signin");
const form = document.querySelector("#signin-form");
let formSeen = false;
new MutationObserver(() => { formSeen ||= getComputedStyle(form).display !== "none"; })
  .observe(screen, { attributes: true, subtree: true });
const connection = () => document.querySelector("#connection [data-connection-text]").textContent;
out.offline = await until(() => screen.dataset.view === "offline");
out.heading = document.querySelector("#offline-panel h2").textContent;
out.reason = document.querySelector("#offline-reason").textContent;
out.delays = [screen.dataset.retryDelay];
out.account = document.querySelector("#content-summary").textContent;
out.title = [document.querySelector("#signin-title").textContent, document.querySelector("[data-screen=signin]").textContent];
out.connection = connection();
await shots("signin-offline");
const retry = document.querySelector("#offline-retry");
retry.click();
await until(() => screen.getAttribute("aria-busy") === null && screen.dataset.retryDelay !== out.delays[0]);
out.delays.push(screen.dataset.retryDelay);
// The other screens agree: the saved sign-in waits for the server.
document.querySelector("[data-screen=catalog]").click();
await frames();
out.catalogSays = document.querySelector("#catalog-empty").textContent;
out.catalogError = document.querySelector("#catalog-error").hidden ? null : document.querySelector("#catalog-error").textContent;
await shots("catalog-offline");
document.querySelector("[data-screen=downloads]").click();
await shots("downloads-offline");
document.querySelector("[data-screen=updates]").click();
await shots("updates-offline");
document.querySelector("[data-screen=signin]").click();
await ipc.invoke("gui_test_server_back");
retry.click();
out.restored = await until(() => screen.dataset.view === "session");
out.user = document.querySelector("#session-facts [data-field=username]").textContent;
out.formSeen = formSeen || getComputedStyle(form).display !== "none";
out.connectionBack = await until(() => connection().startsWith("connected since ")) ? "connected since T" : connection();
document.querySelector("[data-screen=catalog]").click();
out.catalogLoaded = await until(() => document.querySelector("#screen-catalog").dataset.loaded === "true");
return JSON.stringify(out);
)JS";

TEST(OfflineWindow, KeepsTheSavedSignInWhileTheServerIsAwayEveryScreenSaysSoAndItComesBackWithIt) {
  DownloadWorld setting;
  auto& world = setting.world;
  auto first = parse_json_strict(korvelin::testing::run_window(std::shared_ptr<ApiState>(world.demo_state()),
                                                               korvelin::testing::after_signing_in_as_alice("return JSON.stringify(out);"),
                                                               "offline-first-run"));
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ((*first)["signedIn"], true);

  world.server->stop();
  LauncherWindowOptions options{.stream = korvelin::testing::EventStream::on};
  options.test_commands = setting.server_switch();
  auto second = parse_json_strict(
      korvelin::testing::run_window(std::shared_ptr<ApiState>(world.demo_state()), kOffline, "signin-restored", std::move(options)));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["offline"], true);
  EXPECT_EQ((*second)["heading"], "Korvelin cannot be reached");
  EXPECT_EQ((*second)["reason"], "Could not reach Korvelin. Check your connection and try again.");
  EXPECT_EQ((*second)["delays"], Json::array({"2", "4"}));
  EXPECT_EQ((*second)["account"], "saved sign-in, server not reached");
  EXPECT_EQ((*second)["title"], Json::array({"Account", "Account"})) << "a kept sign-in is not headed Sign in";
  EXPECT_TRUE((*second)["connection"].get<std::string>().starts_with("offline since ")) << (*second)["connection"];
  EXPECT_EQ((*second)["catalogSays"], "Your saved sign-in is kept. The catalog loads once Korvelin can be reached again.");
  EXPECT_EQ((*second)["catalogError"], nullptr) << "the catalog asked to sign in";
  EXPECT_EQ((*second)["restored"], true);
  EXPECT_EQ((*second)["user"], "alice");
  EXPECT_EQ((*second)["formSeen"], false);
  EXPECT_EQ((*second)["connectionBack"], "connected since T");
  EXPECT_EQ((*second)["catalogLoaded"], true);
  EXPECT_TRUE(world.session_file_exists());
}

// Signed in with the stream open: the connection says since when it is
// connected, the server's notice arrives over it. The server goes away: the
// catalog cannot load, the connection says since when it is reconnecting and
// the notice is marked as possibly out of date. The server comes back: the
// stream reconnects by itself, and the catalog loads again with no Retry.
constexpr char kConnection[] = R"JS(
const fact = () => document.querySelector("#connection [data-connection-text]").textContent;
const notice = document.querySelector("#maintenance-notice");
const stale = notice.querySelector(".notice-stale");
out.connected = await until(() => fact().startsWith("connected since ")) ? "connected since T" : fact();
out.notice = await until(() => !notice.hidden) ? notice.querySelector("[data-message]").textContent : null;
out.staleWhileConnected = !stale.hidden;
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
await shots("catalog-connected");
await ipc.invoke("gui_test_stop_server");
document.querySelector("#catalog-refresh").click();
const error = document.querySelector("#catalog-error");
out.error = await until(() => !error.hidden) ? document.querySelector("#catalog-error-message").textContent : null;
out.down = fact();
out.stale = stale.hidden ? null : stale.textContent;
await shot("catalog-server-down");
document.querySelector("[data-screen=signin]").click();
await shot("account-server-down");
document.querySelector("[data-screen=catalog]").click();
await ipc.invoke("gui_test_server_back");
out.back = await until(() => fact().startsWith("connected since ")) ? "connected since T" : fact();
out.errorAfter = await until(() => error.hidden && catalog.dataset.loaded === "true") ? null : error.textContent;
out.staleAfter = !stale.hidden;
await shots("catalog-server-back");
return JSON.stringify(out);
)JS";

TEST(LiveWindow, TheConnectionIsShownAsObservedAndACatalogErrorGoesWhenTheServerIsBack) {
  DownloadWorld setting({.maintenance_message = "Back at five"});
  LauncherWindowOptions options{.stream = korvelin::testing::EventStream::on};
  options.test_commands = setting.server_switch();
  auto answer = parse_json_strict(korvelin::testing::run_window(std::shared_ptr<ApiState>(setting.world.demo_state()),
                                                                korvelin::testing::after_signing_in_as_alice(kConnection),
                                                                "live-connection", std::move(options)));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["connected"], "connected since T");
  EXPECT_EQ((*answer)["notice"], "Back at five");
  EXPECT_EQ((*answer)["staleWhileConnected"], false);
  EXPECT_EQ((*answer)["loaded"], true);
  EXPECT_EQ((*answer)["error"], "Could not reach Korvelin. Check your connection and try again.");
  EXPECT_TRUE((*answer)["down"].get<std::string>().starts_with("reconnecting since ")) << (*answer)["down"];
  const std::string stale = (*answer)["stale"].is_string() ? (*answer)["stale"].get<std::string>() : "";
  EXPECT_TRUE(stale.starts_with("Korvelin has not been reached since ")) << stale;
  EXPECT_TRUE(stale.ends_with("may be out of date.")) << stale;
  EXPECT_EQ((*answer)["back"], "connected since T");
  EXPECT_EQ((*answer)["errorAfter"], nullptr);
  EXPECT_EQ((*answer)["staleAfter"], false);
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
// and the page says why, on Downloads in the panel only), then again (picked: the download goes there).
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
// Tried again from Downloads and dismissed again: the panel says so there, the
// banner does not say it a second time.
document.querySelector("[data-screen=downloads]").click();
document.querySelector("#download-retry").click();
const failure = document.querySelector("#download-failure");
out.notStartedAgain = await until(() => !failure.hidden) ? failure.textContent : null;
out.bannerOnDownloads = document.querySelector("#error-banner").hidden ? null : document.querySelector("#error-message").textContent;
document.querySelector("[data-screen=catalog]").click();
rows()[1].querySelector(".catalog-download").click();
// The folder holds the first run's package: replacing it is the user's word.
const dialog = document.querySelector("#replace-dialog");
out.asked = await until(() => dialog.open);
dialog.querySelector("[data-answer=replace]").click();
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
  LauncherWindowOptions first_options{.stream = korvelin::testing::EventStream::on, .picker = picker};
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
  again->push_dismissed();
  again->push_path(maps);
  LauncherWindowOptions second_options{
      .stream = korvelin::testing::EventStream::on, .picker = again, .keep_remembered_folder = true};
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
  const std::string not_started = (*second)["notStartedAgain"].is_string() ? (*second)["notStartedAgain"].get<std::string>() : "";
  EXPECT_TRUE(not_started.find("was not downloaded: no folder was chosen") != std::string::npos) << not_started;
  EXPECT_EQ((*second)["bannerOnDownloads"], nullptr) << "the banner said again what the panel says";
  EXPECT_EQ((*second)["asked"], true);
  EXPECT_EQ((*second)["completed"], true);
  EXPECT_EQ((*second)["bannerAfter"], nullptr);
  EXPECT_EQ((*second)["into"], maps);
  EXPECT_EQ((*second)["afterDefault"], world.folders.dir.join("zel"));
  ASSERT_EQ(again->requests().size(), 3u);
  EXPECT_EQ(again->requests()[0].title, "Choose the folder to install into (last time: " + maps + ")");
  EXPECT_EQ(again->requests()[0].start_folder, maps) << "the picker opens in the remembered folder";
  EXPECT_FALSE(std::filesystem::exists(world.folders.dir.join("zel/waypoints.json"))) << "a download went to the default folder";
  EXPECT_TRUE(world.folders.dir.read("maps/waypoints.json").find("\"package\"") != std::string::npos);
  world.server->stop();
}

// Each download installs waypoints.json into its folder, so a row says
// installed only while a folder holds its package. Summit Routes goes into the
// default folder; Hiking Trails replaces it there once the user says so (the
// page names the package it replaces); Hiking Trails goes into a second
// folder too, after which Summit Routes is not installed anywhere. Summit
// Routes into the second folder: the page asks again, and the user chooses
// another folder, which the picker opens at the one the download was going to.
constexpr char kReplaced[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const row = (title) => [...document.querySelectorAll("#catalog-rows .catalog-row")]
  .find((r) => r.querySelector("[data-cell=title]").textContent === title);
const state = (title) => row(title).querySelector("[data-cell=state]").textContent;
const records = () => document.querySelectorAll("#download-history .history-record").length;
const download = async (title, count) => {
  row(title).querySelector(".catalog-download").click();
  return until(() => records() === count);
};
const dialog = document.querySelector("#replace-dialog");
const answer = async (choice) => {
  if (!await until(() => dialog.open)) return null;
  const text = document.querySelector("#replace-text").textContent;
  dialog.querySelector(`[data-answer=${choice}]`).click();
  return text;
};
const SUMMIT = "Northern Europe: Summit Routes", HIKING = "Northern Europe: Hiking Trails";
out.first = await download(SUMMIT, 1);
out.firstAsked = dialog.open;
row(HIKING).querySelector(".catalog-download").click();
out.askedReplace = await answer("replace");
out.second = await until(() => records() === 2);
document.querySelector("[data-screen=downloads]").click();
document.querySelector("#choose-folder").click();
await until(() => document.querySelector("#download-folder").textContent === MAPS);
document.querySelector("[data-screen=catalog]").click();
out.third = await download(HIKING, 3);
out.states = [state(SUMMIT), state(HIKING)];
await shots("catalog-replaced-package");
row(SUMMIT).querySelector(".catalog-download").click();
out.askedOther = await answer("other");
out.fourth = await until(() => records() === 4);
out.statesAfter = [state(SUMMIT), state(HIKING)];
document.querySelector("[data-screen=downloads]").click();
out.replaced = [...document.querySelectorAll("#download-history .history-replaced")].map((e) => e.textContent);
document.querySelector("#download-history").scrollIntoView();
await shots("downloads-history-replaced");
return JSON.stringify(out);
)JS";

TEST(DownloadFolderWindow, ARowSaysInstalledOnlyWhileAFolderHoldsItsPackageAndAReplacementIsAskedFirst) {
  DownloadWorld setting;
  auto& world = setting.world;
  const std::string zel = world.folders.dir.join("zel");
  const std::string maps = world.folders.dir.join("maps");
  const std::string other = world.folders.dir.join("other");
  std::filesystem::create_directories(maps);
  std::filesystem::create_directories(other);
  auto picker = std::make_shared<testing::ScriptedFolderPicker>();
  picker->push_path(maps);
  picker->push_path(other);
  const std::string script = "const MAPS = " + to_compact_json(Json(maps)) + ";\n" +
                             korvelin::testing::after_signing_in_as_alice(kReplaced);
  auto answer = parse_json_strict(korvelin::testing::run_window(std::shared_ptr<ApiState>(world.demo_state()), script,
                                                                "downloads-replaced",
                                                                {.stream = korvelin::testing::EventStream::on, .picker = picker}));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["loaded"], true);
  EXPECT_EQ((*answer)["first"], true);
  EXPECT_EQ((*answer)["firstAsked"], false) << "an empty folder replaces nothing";
  EXPECT_EQ((*answer)["askedReplace"], "Northern Europe: Summit Routes 2026.2.1 is installed in " + zel +
                                           ". Each folder holds one package, so downloading Northern Europe: Hiking "
                                           "Trails there replaces it.");
  EXPECT_EQ((*answer)["second"], true);
  EXPECT_EQ((*answer)["third"], true);
  EXPECT_EQ((*answer)["states"], Json::array({"Not installed", "Installed 2026.2.0"}))
      << "the default folder holds Hiking Trails since it replaced Summit Routes there";
  const std::string asked_other = (*answer)["askedOther"].is_string() ? (*answer)["askedOther"].get<std::string>() : "";
  EXPECT_TRUE(asked_other.starts_with("Northern Europe: Hiking Trails 2026.2.0 is installed in " + maps + "."))
      << asked_other;
  EXPECT_EQ((*answer)["fourth"], true);
  EXPECT_EQ((*answer)["statesAfter"], Json::array({"Installed 2026.2.1", "Installed 2026.2.0"}));
  EXPECT_EQ((*answer)["replaced"], Json::array({"replaced there by Northern Europe: Hiking Trails 2026.2.0"}));

  const auto requests = picker->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].title, "Choose the folder to install Northern Europe: Summit Routes into");
  EXPECT_EQ(requests[1].start_folder, maps) << "the picker opens at the folder the download was going to";
  const auto holds = [&](const std::string& folder) {
    const std::string text = world.folders.dir.read(folder + "/waypoints.json");
    return text.substr(0, text.find(",\"contentLocale\""));
  };
  EXPECT_EQ(holds("zel"), R"({"package":"eu-north-trails")");
  EXPECT_EQ(holds("maps"), R"({"package":"eu-north-trails")");
  EXPECT_EQ(holds("other"), R"({"package":"eu-north-summits")");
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
      std::shared_ptr<ApiState>(world.demo_state()), korvelin::testing::after_signing_in_as_alice(kRetry), "download-retried",
      {.stream = korvelin::testing::EventStream::on}));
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

// Times and durations as every screen writes them: a duration in whole units
// that never reads "1 min 60 s", and every time on the 24-hour clock.
constexpr char kFormats[] = R"JS(
const common = await import("/scripts/common.js");
out.durations = [0.2, 59.2, 60, 61, 119.5, 3599.2, 3725].map(common.formatDuration);
const afternoon = new Date(2026, 2, 1, 15, 4, 5);
out.clock = common.formatClock(afternoon);
out.dateTime = common.formatDateTime(afternoon);
return JSON.stringify(out);
)JS";

TEST(PageFormats, DurationsInWholeUnitsAndTimesOnTheTwentyFourHourClock) {
  auto answer = parse_json_strict(
      korvelin::testing::run_window(korvelin::testing::make_test_api_state("/tmp/zel"), kFormats, "page-formats"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["durations"], Json::array({"1 s", "1 min", "1 min", "1 min 1 s", "2 min", "1 h", "1 h 2 min"}));
  EXPECT_EQ((*answer)["clock"], "15:04:05");
  const std::string date_time = (*answer)["dateTime"];
  EXPECT_NE(date_time.find("15:04"), std::string::npos) << date_time;
  EXPECT_EQ(date_time.find("PM"), std::string::npos) << date_time;
}

// The title bar and the resize edges against the window commands' contract:
// the shell's answers are stood in for in the page (the commands are the
// shell's), so the test sees exactly what the page sends and what it makes
// of the answers.
constexpr char kWindowControls[] = R"JS(
// The page asks the shell once at start; its answer must be in before the
// shell's window commands are replaced, or it lands after the replaced ones.
await until(() => document.querySelector(".resize-edges").dataset.maximized !== undefined);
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
