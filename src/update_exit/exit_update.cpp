#include "update_exit/exit_update.h"

#include <cstdlib>

#include "core/log.h"
#include "core/task_runtime.h"

namespace korvelin {

std::shared_ptr<ExitUpdateState> exit_update_state(const shell::AppHandle& app) {
  return shell::managed_state_or_abort<ExitUpdateState>(app, "ExitUpdateState");
}

void start_update_on_exit(const shell::AppHandle& app) {
  auto state = exit_update_state(app);
  if (state->started.exchange(true)) return;
  // Handing a known update over on exit arrives with the updater; until then
  // the task only lets the launcher go.
  task_runtime().spawn([app, state](std::stop_token) {
    state->exit_allowed.store(true);
    app.exit(0);
  });
}

shell::SetupHook spawn_update_exit_helper(std::string request) {
  return [request = std::move(request)](const shell::AppHandle& app) -> shell::ShellStatus {
    // This build has no updater component to finish an update with: the
    // helper reports failure through its exit code.
    task_runtime().spawn([app, request](std::stop_token) { app.exit(1); });
    return {};
  };
}

}  // namespace korvelin
