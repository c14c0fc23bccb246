/*
 * Carries a window close or an exit request through the hooks that may stop it. Closing the last
 * window feeds into the exit path without a code, which ends the loop with 0.
 */
#include "shell/shell_core.h"

namespace korvelin::shell {

TextResult<void> ShellCore::run_setup_hooks() {
  const AppHandle app = handle();
  for (SetupHook& hook : setup_.setup) {
    KORVELIN_TRY(hook(app));
  }
  return {};
}

void ShellCore::raise(RunEvent& event) {
  if (on_run_event_) on_run_event_(handle(), event);
}

void ShellCore::close_requested(const std::string& label) {
  auto window = this->window(label);
  if (!window) return;
  WindowEvent event(WindowEventKind::close_requested);
  if (setup_.on_window_event) setup_.on_window_event(*window, event);
  if (event.close_prevented()) return;
  WindowEvent destroyed(WindowEventKind::destroyed);
  if (setup_.on_window_event) setup_.on_window_event(*window, destroyed);
  if (remove_window(label)) exit_requested(std::nullopt);
}

void ShellCore::exit_requested(std::optional<int> code) {
  if (exiting_) return;
  RunEvent request(RunEventKind::exit_requested, code);
  raise(request);
  if (request.exit_prevented()) return;
  // Set before `exit` is raised, so a handler that leads back here during that event returns at
  // the top.
  exiting_ = true;
  RunEvent exit(RunEventKind::exit);
  raise(exit);
  end_loop(code.value_or(0));
}

}  // namespace korvelin::shell
