#pragma once

// The self-updater's commands: thin adapters over the update operations.

#include "commands/command_call.h"

namespace korvelin {

void update_status_command(CommandCall& call);
void update_check_command(CommandCall& call);
void update_download_command(CommandCall& call);
void update_install_command(CommandCall& call);

}  // namespace korvelin
