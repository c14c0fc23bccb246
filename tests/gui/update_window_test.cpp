// The update line in the real window (under Xvfb): "Update 0.1.8 available"
// after a check against the API double's release feed, the progress of the
// download, "Restart to update" once the signed package is verified, and a
// failed install told in the user's words, with another try. Beside each
// state the line says what closing the launcher does with the update, and a
// launcher that runs a new version checks at once and says it is up to date.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "gui/page_probe.h"
#include "shell/webkit/webkit_shell.h"
#include "support/api_state_fixture.h"
#include "sim/minisign_tool.h"
#include "sim/release_routes.h"
#include "support/temp_dir.h"
#include "update_exit/exit_update.h"
#include "updater/https_updater.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {

// The double's release feed, with a release key of its own, and launcher
// 0.1.7's window over it (its updater trusts that key and has no install to
// update).
struct ReleaseFeed {
  ReleaseFeed() { routes.install(*server); }

  // Runs `script` (after kPageScriptPrelude) in a new window and answers what it returned.
  std::string run(const std::string& script, const std::string& name) {
    UpdaterHost host;
    host.settings = OrderedJson::object();
    host.settings["endpoints"] = OrderedJson::array(
        {"https://api.korvelin.test/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}"});
    host.settings["pubkey"] = korvelin::testing::minisign_key_setting(*key);
    host.settings["windows"] = {{"installMode", "quiet"}};
    host.current_version = "0.1.7";
    host.wiring = server->wiring_for_host("api.korvelin.test");
    host.install_prefix = [] { return TextResult<std::string>(std::unexpected(std::string("not installed"))); };
    auto context = build_generated_context(embedded_asset_table());
    if (!context) return "no context: " + context.error();
    WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
    ShellSetup setup;
    setup.components.manage(new_https_updater_component(std::move(host)));
    setup.states.manage(korvelin::testing::make_test_api_state());
    setup.states.manage(new_update_state());
    setup.states.manage(std::make_shared<ExitUpdateState>());
    setup.invoke_handler = [](Invocation& invocation) { return handle_ipc_invoke(invocation); };
    return korvelin::testing::run_page_script(shell, std::move(setup),
                                              std::string(korvelin::testing::kPageScriptPrelude) + script, name);
  }

  korvelin::testing::TempDir dir;
  std::optional<korvelin::testing::MinisignKeyPair> key = korvelin::testing::make_minisign_key(dir.path(), "release");
  std::unique_ptr<korvelin::testing::ApiDouble> server = std::move(*korvelin::testing::ApiDouble::start());
  korvelin::testing::ReleaseRoutes routes{"https://api.korvelin.test"};
};

constexpr char kScript[] = R"JS(
const text = () => document.querySelector("#update-line-text").textContent;
const button = (action) => document.querySelector(`#update-line-actions [data-action=${action}]`);
const note = () => document.querySelector("#update-line-note").textContent;
await until(() => button("check") !== null && text().startsWith("Korvelin Launcher 0"));
out.first = text();
out.notes = [note()];
button("check").click();
out.available = await until(() => text() === "Korvelin Launcher 0.1.7 \u2014 update 0.1.8 available");
out.notes.push(note());
const shot = (name) => globalThis.webkit.messageHandlers.korvelin.postMessage(JSON.stringify({ cmd: "gui_test_screenshot", payload: { name } }));
await shot("update-line-available");
const progress = [];
new MutationObserver(() => progress.push(text())).observe(document.querySelector("#update-line-text"), { childList: true, characterData: true, subtree: true });
button("download").click();
out.ready = await until(() => text() === "Update 0.1.8 is ready; the launcher restarts to install it.");
await shot("update-line-ready");
out.notes.push(note());
out.sawProgress = progress.some((t) => /^Downloading update 0\.1\.8\u2026 \d+%$/.test(t));
out.restartLabel = button("install")?.textContent ?? null;
button("install").click();
out.failed = await until(() => text() === "Update 0.1.8 could not be installed; Korvelin Launcher 0.1.7 stays as it was.");
out.retry = button("install")?.textContent ?? null;
return JSON.stringify(out);
)JS";

TEST(UpdateWindow, UpdateLineGoesFromAvailableThroughProgressToRestart) {
  ReleaseFeed feed;
  ASSERT_TRUE(feed.key);
  const std::string package(600 * 1024, 'k');
  feed.dir.write("package", package);
  feed.routes.offer(korvelin::testing::OfferedRelease{
      "0.1.8", package, *korvelin::testing::minisign_sign_release(*feed.key, feed.dir.join("package"), "0.1.8"), {}});
  const std::string answer = feed.run(kScript, "update-line");

  auto result = parse_json_strict(answer);
  ASSERT_TRUE(result.has_value()) << answer;
  EXPECT_EQ((*result)["first"], "Korvelin Launcher 0.1.7 \u2014 updates not checked yet");
  EXPECT_EQ((*result)["available"], true);
  EXPECT_EQ((*result)["ready"], true);
  EXPECT_EQ((*result)["sawProgress"], true);
  EXPECT_EQ((*result)["restartLabel"], "Restart to update");
  EXPECT_EQ((*result)["failed"], true);
  EXPECT_EQ((*result)["retry"], "Restart to update");
  EXPECT_EQ((*result)["notes"], Json::array({"Closing the launcher checks for an update and installs one it finds.",
                                              "Closing the launcher installs it; Download gets it ready now.",
                                              "Closing the launcher installs it too, without opening it again."}));
}

// Run as 0.1.6 before (as the page remembers), the launcher now runs 0.1.7:
// it checks at once and says it is up to date, from which version it came.
constexpr char kAfterUpdate[] = R"JS(
const text = () => document.querySelector("#update-line-text").textContent;
out.line = await until(() => text().endsWith("up to date")) ? text() : text();
out.note = document.querySelector("#update-line-note").textContent;
return JSON.stringify(out);
)JS";

TEST(UpdateWindow, AfterAnUpdateTheLauncherChecksAndSaysItIsUpToDate) {
  ReleaseFeed feed;  // offers nothing
  ASSERT_TRUE(feed.key);
  // Once this run's page has noted its own version, the one before is made 0.1.6.
  ASSERT_EQ(feed.run(R"JS(
await until(() => document.querySelector("#update-line-text").textContent.startsWith("Korvelin Launcher 0.1.7"));
localStorage.setItem("korvelin.launcherVersion", "0.1.6");
return "set";
)JS", "update-line-before"), "set");
  auto result = parse_json_strict(feed.run(kAfterUpdate, "update-line-after-update"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["line"], "Korvelin Launcher 0.1.7 \u2014 up to date");
  EXPECT_EQ((*result)["note"], "Updated from 0.1.6.");
}

// A check that cannot reach the server says so, and what to do.
constexpr char kCheckFails[] = R"JS(
const text = () => document.querySelector("#update-line-text").textContent;
const note = () => document.querySelector("#update-line-note").textContent;
await until(() => document.querySelector("#update-line-actions [data-action=check]") !== null);
document.querySelector("#update-line-actions [data-action=check]").click();
out.line = await until(() => text() === "Korvelin could not check for updates.") ? text() : text();
out.note = await until(() => note().startsWith("Korvelin cannot")) ? note() : note();
return JSON.stringify(out);
)JS";

TEST(UpdateWindow, ACheckThatCannotReachTheServerSaysSo) {
  ReleaseFeed feed;
  ASSERT_TRUE(feed.key);
  feed.server->stop();
  auto result = parse_json_strict(feed.run(kCheckFails, "update-line-check-failed"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["line"], "Korvelin could not check for updates.");
  EXPECT_EQ((*result)["note"], "Korvelin cannot be reached. Check your connection, then check for updates again.");
}

}  // namespace
}  // namespace korvelin::shell
