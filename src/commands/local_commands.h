#pragma once

// Bodies of the commands that need nothing beyond the launcher itself.

#include "commands/command_call.h"

namespace korvelin {

void system_ui_locale_command(CommandCall& call);
void startup_trace_clock_command(CommandCall& call);
void startup_trace_export_command(CommandCall& call);

// Commands over the shared states.
void content_state_command(CommandCall& call);

}  // namespace korvelin
