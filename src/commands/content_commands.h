#pragma once

// Commands of the catalog, the content lanes, maintenance and content
// presentation: thin adapters that read the arguments and call the bodies.

#include "commands/command_call.h"

namespace korvelin {

void catalog_list_command(CommandCall& call);
void content_update_check_command(CommandCall& call);
void content_sync_command(CommandCall& call);
void content_update_status_command(CommandCall& call);
void content_presentation_command(CommandCall& call);
void maintenance_status_command(CommandCall& call);
void maintenance_state_command(CommandCall& call);

}  // namespace korvelin
