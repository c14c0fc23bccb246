#include "commands/update_commands.h"

#include "update_exit/shell_updater_app.h"
#include "updater/update_operations.h"
#include "updater/update_state.h"

namespace korvelin {

void update_status_command(CommandCall& call) {
  auto state = call.state<UpdateState>();
  if (!state) return;
  respond_update_status(call.resolver(), update_status_snapshot(*state));
}

void update_check_command(CommandCall& call) {
  auto state = call.state<UpdateState>();
  if (!state) return;
  respond_update_status(call.resolver(), check_for_updates(shell_updater_app(call.app()), *state, call.stop()));
}

void update_download_command(CommandCall& call) {
  auto state = call.state<UpdateState>();
  if (!state) return;
  respond_update_status(call.resolver(), download_update(shell_updater_app(call.app()), *state, call.stop()));
}

void update_install_command(CommandCall& call) {
  auto state = call.state<UpdateState>();
  if (!state) return;
  // Started from the window: the user waits for the launcher to come back.
  // It runs on the task runtime: the install waits for its installer and the
  // switch, which take seconds, and the window stays live meanwhile.
  respond_update_status(call.resolver(), install_downloaded_update(shell_updater_app(call.app()), *state, AfterInstall::start_launcher));
}

}  // namespace korvelin
