/*
 * Ties the shell's life cycle to the launcher's shared state. Setup fills two slots in ApiState,
 * the event sink and the owner of the event stream task, and the final exit empties them again. In
 * between, window closes and plain exit requests are held back and turned into an update on exit,
 * until the exit_allowed flag lets an exit request through.
 */
#include "app/hooks.h"

#include <cstdlib>

#include "api/auth/session.h"
#include "api/state/download_slot.h"
#include "config/app_config.h"
#include "core/error.h"
#include "core/log.h"
#include "event_stream/connection.h"
#include "update_exit/exit_update.h"

namespace korvelin {
namespace {

std::shared_ptr<ApiState> managed_api_state(const shell::AppHandle& app) {
  return shell::managed_state_or_abort<ApiState>(app, "ApiState");
}

}  // namespace

HookServices launcher_hook_services() {
  HookServices services;
  services.spawn_event_stream = [](std::shared_ptr<ApiState> state) { return spawn_event_stream(state); };
  services.publish_signed_out = [](ApiState& state) { set_auth_state(state, std::nullopt); };
  return services;
}

shell::SetupHook make_app_setup_hook(HookServices services) {
  return [services = std::move(services)](const shell::AppHandle& app) -> TextResult<void> {
    auto state = managed_api_state(app);
    {
      auto sink = state->event_sink.lock_or_die(kMaintenanceAppLock);
      *sink = app.event_sink();
    }
    {
      auto owner = state->event_owner.lock_or_die(kEventOwnerLock);
      // Check and store happen under one lock, so a second setup run over the same state finds the
      // slot taken and starts no second stream.
      if (!owner->has_value() && services.spawn_event_stream) *owner = services.spawn_event_stream(state);
    }
    auto icon = app.default_window_icon();
    if (!icon) return fail_text(kDefaultIconUnavailable);
    auto window = app.window(kMainWindowLabel);
    if (!window) return fail_text(kMainWindowUnavailable);
    return window->set_icon(*icon);
  };
}

void on_window_event(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::close_requested) return;
  // A close that cannot be held back aborts the process, so the update is not started behind a
  // window that is already going away.
  if (auto prevented = event.prevent_close(); !prevented) {
    diag_line("fatal: could not prevent the window from closing: " + prevented.error());
    std::abort();
  }
  start_update_on_exit(window.app());
}

void on_page_load(shell::Window&, shell::PageLoadPhase) {
  // Start-up tracing is disabled in this build: nothing is recorded.
}

shell::RunEventHandler make_run_event_handler(HookServices services) {
  return [services = std::move(services)](const shell::AppHandle& app, shell::RunEvent& event) {
    switch (event.kind()) {
      case shell::RunEventKind::exit_requested: {
        const auto code = event.exit_code();
        // No code and code 0 count as an ordinary quit and are held back while exit_allowed is
        // false. A request with code 1, say, passes at once, whatever the flag holds.
        if ((!code || *code == 0) && !exit_update_state(app)->exit_allowed.load()) {
          event.prevent_exit();
          start_update_on_exit(app);
        }
        break;
      }
      case shell::RunEventKind::exit: {
        auto state = managed_api_state(app);
        // This has to come before the sink is cleared below, or the signed-out events would have
        // nowhere to go.
        if (services.publish_signed_out) services.publish_signed_out(*state);
        // A running download ends as it does at a sign-out: its task sees the
        // cancel and removes its partial file.
        if (auto download = state->download_state.lock(); download && **download) {
          signal_download_cancel(***download);
        }
        if (auto owner = state->event_owner.lock()) {
          // The exchange leaves the slot empty, so the handle taken out here is the only one left
          // to abort.
          if (auto task = std::exchange(**owner, std::nullopt)) task->abort();
        }
        // Nothing reaches the front end once the application has exited.
        if (auto sink = state->event_sink.lock()) **sink = nullptr;
        break;
      }
      case shell::RunEventKind::ready:
      case shell::RunEventKind::other:
        break;
    }
  };
}

}  // namespace korvelin
