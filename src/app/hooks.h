#pragma once

// The callbacks that connect the shell's life cycle to the launcher in normal
// mode: setup, window events, page loads and run events. All run on the main
// thread.

#include <functional>
#include <memory>

#include "api/state/api_state.h"
#include "core/task_runtime.h"
#include "shell/shell.h"

namespace korvelin {

inline constexpr const char* kDefaultIconUnavailable = "Korvelin Launcher default window icon is unavailable";
inline constexpr const char* kMainWindowUnavailable = "Korvelin Launcher main window is unavailable";

// What the hooks start and publish through other parts of the launcher.
struct HookServices {
  // Starts the server event stream on the task runtime.
  std::function<TaskHandle(std::shared_ptr<ApiState>)> spawn_event_stream;
  // Publishes the signed-out state (both view-state events are sent again).
  std::function<void(ApiState&)> publish_signed_out;
};

// The launcher's own services: the server event stream on the task runtime,
// and the signed-out state published through the sign-in side.
HookServices launcher_hook_services();

// Stores the application handle for view-state events, starts the event
// stream once per state, and sets the default icon on the window "main".
shell::SetupHook make_app_setup_hook(HookServices services);

// Holds back every close request and starts the update on exit.
void on_window_event(shell::Window& window, shell::WindowEvent& event);

void on_page_load(shell::Window& window, shell::PageLoadPhase phase);

// Holds back exit requests with no code or code 0 until the update on exit
// allowed the exit; at the final exit publishes the signed-out state,
// cancels a running download and aborts the event stream.
shell::RunEventHandler make_run_event_handler(HookServices services);

}  // namespace korvelin
