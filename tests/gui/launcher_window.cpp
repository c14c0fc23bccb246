/*
 * Runs the launcher's window over a given API state and answers what a page script returned. The
 * script is put together as text: the window helpers, then an optional click that forgets the
 * download folder, then the caller's part, so a later piece can use names an earlier one declared.
 * run_window wires the states, the event sink and the command handlers, and run_page_script then
 * blocks until the application has ended.
 */
#include "gui/launcher_window.h"

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "event_stream/connection.h"
#include "gui/page_probe.h"
#include "core/json.h"
#include "shell/webkit/webkit_shell.h"
#include "support/signin_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::testing {

// `frames` nests two animation frames because the first callback runs before its own frame is
// painted. `shots` ends by asking for 1600 by 1000 and does not restore the earlier size.
const std::string kWindowPrelude = std::string(kPageScriptPrelude) + R"JS(
const ipc = await import("/scripts/ipc.js");
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const shot = async (name) => { await frames(); return ipc.invoke("gui_test_screenshot", { name }); };
const sized = async (width, height) => {
  await ipc.invoke("gui_test_window_size", { width, height });
  return until(() => innerWidth === width && innerHeight === height);
};
const shots = async (name) => {
  await sized(920, 620);
  await shot(`${name}-920x620`);
  await sized(1600, 1000);
  await shot(`${name}-full`);
};
)JS";

// The password is encoded as JSON, so quotes or backslashes in it still give a valid string
// literal. The braces keep `signIn` and `form` from clashing with names in `script`, while
// PASSWORD stays visible to it.
std::string after_signing_in_as_alice(const std::string& script) {
  return "const PASSWORD = " + to_compact_json(Json(std::string(kAlicePassword))) + ";\n" + R"JS(
{
  const signIn = document.querySelector("#screen-signin");
  await until(() => signIn.dataset.view === "signin");
  const form = document.querySelector("#signin-form");
  form.elements.username.value = "alice";
  form.elements.password.value = PASSWORD;
  form.requestSubmit();
  out.signedIn = await until(() => signIn.dataset.view === "session");
}
)JS" + script;
}

// The handler keeps a reference, so `world` must outlive the window that uses it.
std::function<bool(shell::Invocation&)> request_count_command(const SignInWorld& world) {
  return [&world](shell::Invocation& invocation) {
    if (invocation.command != "gui_test_requests") return false;
    invocation.resolver.resolve_json(std::to_string(world.requests_to(invocation.payload.value("path", std::string()))));
    return true;
  };
}

std::string run_window(std::shared_ptr<ApiState> state, const std::string& script, const std::string& name,
                       LauncherWindowOptions options) {
  auto context = build_generated_context(embedded_asset_table());
  if (!context) return "no context: " + context.error();
  shell::WebKitShell shell(std::move(*context),
                           shell::WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
  if (options.picker) shell.use_folder_picker(options.picker);
  shell::ShellSetup setup;
  setup.states.manage(state);
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.setup.push_back([state, stream = options.stream](const shell::AppHandle& handle) -> TextResult<void> {
    **state->event_sink.lock() = handle.event_sink();
    // The sink is set before the stream starts, so the first events already have somewhere to go.
    if (stream == EventStream::on) **state->event_owner.lock() = spawn_event_stream(state);
    return {};
  });
  // Test commands are tried first; false passes the command on to the real dispatcher.
  setup.invoke_handler = [tests = options.test_commands](shell::Invocation& invocation) {
    if (tests && tests(invocation)) return true;
    return handle_ipc_invoke(invocation);
  };

  const std::string forget = R"JS(
if (!document.querySelector("#use-default-folder").hidden) document.querySelector("#use-default-folder").click();
)JS";
  auto answer = run_page_script(shell, std::move(setup),
                                kWindowPrelude + (options.keep_remembered_folder ? "" : forget) + script,
                                name, options.page_clock ? kPageClock : "");
  // Also reached when the run failed, since run_page_script reports that as text. With the stream
  // off the owner may be null.
  if (auto owner = state->event_owner.lock(); owner && **owner) (**owner)->abort();
  return answer;
}

}  // namespace korvelin::testing
