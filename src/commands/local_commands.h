#pragma once

// Bodies of the commands that need nothing beyond the launcher itself.

#include "commands/command_call.h"

namespace korvelin {

void system_ui_locale_command(CommandCall& call);
void startup_trace_clock_command(CommandCall& call);
void startup_trace_export_command(CommandCall& call);

// Commands over the shared states.
void download_zel_root_command(CommandCall& call);
void content_state_command(CommandCall& call);
void download_cancel_command(CommandCall& call);
void download_history_command(CommandCall& call);
void update_status_command(CommandCall& call);
void update_install_command(CommandCall& call);

}  // namespace korvelin
