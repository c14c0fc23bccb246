#pragma once

// Update on exit: closing the window and a plain exit request are held back
// until the update-on-exit task has run once and allowed the exit.

#include <atomic>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace korvelin {

struct ExitUpdateState {
  std::atomic<bool> started{false};       // the update-on-exit task was started
  std::atomic<bool> exit_allowed{false};  // the application may now exit
};

// The managed ExitUpdateState; its absence is a fatal error.
std::shared_ptr<ExitUpdateState> exit_update_state(const shell::AppHandle& app);

// Starts the update-on-exit task once per process; later calls do nothing.
// The task allows the exit and asks the application to exit with code 0.
void start_update_on_exit(const shell::AppHandle& app);

// The setup step of helper mode: starts the helper task with the request
// text and returns at once. The task ends the application with 0 or 1.
shell::SetupHook spawn_update_exit_helper(std::string request);

}  // namespace korvelin
