#pragma once

// The download commands: thin adapters over the download bodies.

#include "commands/command_call.h"

namespace korvelin {

void download_zel_root_command(CommandCall& call);
void download_choose_folder_command(CommandCall& call);
void download_content_command(CommandCall& call);
void download_cancel_command(CommandCall& call);
void download_history_command(CommandCall& call);

}  // namespace korvelin
