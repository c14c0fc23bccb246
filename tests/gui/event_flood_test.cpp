// Many events to the page in a real window (run under Xvfb by ctest): every
// one arrives, in order, with its payload whole. In the sanitizer build a
// delivery that leaves anything behind fails the run at exit, and with this
// many deliveries a leak per event cannot hide among what the libraries keep.

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "gui/page_probe.h"
#include "shell/webkit/webkit_shell.h"
#include "support/api_state_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {

constexpr int kEvents = 2000;

// Counts the events in the page and checks that each follows the one before
// and carries its whole payload.
constexpr char kCount[] = R"JS(
const ipc = await import("/scripts/ipc.js");
let received = 0;
let outOfOrder = 0;
let damaged = 0;
ipc.listen("gui-test-flood", (payload) => {
  if (payload.n !== received + 1) outOfOrder++;
  if (payload.filler.length !== 300) damaged++;
  received++;
});
const total = await ipc.invoke("gui_test_flood");
await until(() => received >= total);
return JSON.stringify({ received, outOfOrder, damaged });
)JS";

TEST(WindowEvents, ThousandsOfEventsReachThePageInOrder) {
  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
  ShellSetup setup;
  setup.states.manage(korvelin::testing::make_test_api_state("/tmp/zel"));
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  std::thread emitter;
  setup.invoke_handler = [&](Invocation& invocation) {
    if (invocation.command != "gui_test_flood") return handle_ipc_invoke(invocation);
    // From another thread, as the event stream emits; answered first, so the
    // page knows how many to wait for.
    invocation.resolver.resolve_json(std::to_string(kEvents));
    emitter = std::thread([app = invocation.app] {
      const std::string filler(300, 'x');
      for (int n = 1; n <= kEvents; ++n) {
        app.emit("gui-test-flood", to_compact_json(OrderedJson{{"n", n}, {"filler", filler}}));
      }
    });
    return true;
  };

  const std::string answer = korvelin::testing::run_page_script(
      shell, std::move(setup), std::string(korvelin::testing::kPageScriptPrelude) + kCount, "event-flood");
  if (emitter.joinable()) emitter.join();

  auto seen = parse_json_strict(answer);
  ASSERT_TRUE(seen) << answer;
  EXPECT_EQ((*seen)["received"], kEvents);
  EXPECT_EQ((*seen)["outOfOrder"], 0);
  EXPECT_EQ((*seen)["damaged"], 0);
}

}  // namespace
}  // namespace korvelin::shell
