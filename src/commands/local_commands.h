#pragma once

// Bodies of the commands that need nothing beyond the launcher itself.

#include <optional>
#include <string>
#include <string_view>

#include "commands/command_call.h"

namespace korvelin {

// The user's UI locale as a BCP 47 name ("en-US") from the first non-empty of
// LC_ALL, LC_MESSAGES and LANG; none for "C", "POSIX" or nothing set.
std::optional<std::string> system_ui_locale();
// The same rule for one locale value such as "pt_BR.UTF-8@euro".
std::optional<std::string> bcp47_from_posix_locale(std::string_view value);

void system_ui_locale_command(CommandCall& call);
void startup_trace_clock_command(CommandCall& call);
void startup_trace_export_command(CommandCall& call);

// Commands over the shared states.
void content_state_command(CommandCall& call);

}  // namespace korvelin
