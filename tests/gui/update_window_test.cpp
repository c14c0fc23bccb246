// The update line in the real window (under Xvfb): "Update 0.1.8 available"
// after a check against the API double's release feed, the progress of the
// download, "Restart to update" once the signed package is verified, and a
// failed install told in the user's words, with another try.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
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


constexpr char kScript[] = R"JS(
const text = () => document.querySelector("#update-line-text").textContent;
const button = (action) => document.querySelector(`#update-line-actions [data-action=${action}]`);
await until(() => button("check") !== null && text().startsWith("Korvelin Launcher 0"));
out.first = text();
button("check").click();
out.available = await until(() => text() === "Korvelin Launcher 0.1.7 \u2014 update 0.1.8 available");
const shot = (name) => globalThis.webkit.messageHandlers.korvelin.postMessage(JSON.stringify({ cmd: "gui_test_screenshot", payload: { name } }));
await shot("update-line-available");
const progress = [];
new MutationObserver(() => progress.push(text())).observe(document.querySelector("#update-line-text"), { childList: true, characterData: true, subtree: true });
button("download").click();
out.ready = await until(() => text() === "Update 0.1.8 is ready; the launcher restarts to install it.");
await shot("update-line-ready");
out.sawProgress = progress.some((t) => /^Downloading update 0\.1\.8\u2026 \d+%$/.test(t));
out.restartLabel = button("install")?.textContent ?? null;
button("install").click();
out.failed = await until(() => text() === "Update 0.1.8 could not be installed; Korvelin Launcher 0.1.7 stays as it was.");
out.retry = button("install")?.textContent ?? null;
return JSON.stringify(out);
)JS";

TEST(UpdateWindow, UpdateLineGoesFromAvailableThroughProgressToRestart) {
  korvelin::testing::TempDir dir;
  auto key = korvelin::testing::make_minisign_key(dir.path(), "release");
  ASSERT_TRUE(key);
  auto server = std::move(*korvelin::testing::ApiDouble::start());
  korvelin::testing::ReleaseRoutes routes("https://api.korvelin.test");
  routes.install(*server);
  const std::string package(600 * 1024, 'k');
  dir.write("package", package);
  routes.offer(korvelin::testing::OfferedRelease{"0.1.8", package, *korvelin::testing::minisign_sign_release(*key, dir.join("package"), "0.1.8"), {}});

  UpdaterHost host;
  host.settings = OrderedJson::object();
  host.settings["endpoints"] = OrderedJson::array(
      {"https://api.korvelin.test/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}"});
  host.settings["pubkey"] = korvelin::testing::minisign_key_setting(*key);
  host.settings["windows"] = {{"installMode", "quiet"}};
  host.current_version = "0.1.7";
  host.wiring = server->wiring_for_host("api.korvelin.test");
  host.install_prefix = [] { return UpdaterResult<std::string>(std::unexpected(std::string("not installed"))); };

  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context);
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
  ShellSetup setup;
  setup.components.manage(new_https_updater_component(std::move(host)));
  setup.states.manage(korvelin::testing::make_test_api_state());
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.invoke_handler = [](Invocation& invocation) { return handle_ipc_invoke(invocation); };

  const std::string answer = korvelin::testing::run_page_script(
      shell, std::move(setup), std::string(korvelin::testing::kPageScriptPrelude) + kScript, "update-line");

  auto result = parse_json_strict(answer);
  ASSERT_TRUE(result.has_value()) << answer;
  EXPECT_EQ((*result)["first"], "Korvelin Launcher 0.1.7 \u2014 updates not checked yet");
  EXPECT_EQ((*result)["available"], true);
  EXPECT_EQ((*result)["ready"], true);
  EXPECT_EQ((*result)["sawProgress"], true);
  EXPECT_EQ((*result)["restartLabel"], "Restart to update");
  EXPECT_EQ((*result)["failed"], true);
  EXPECT_EQ((*result)["retry"], "Restart to update");
}

}  // namespace
}  // namespace korvelin::shell
