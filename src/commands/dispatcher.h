#pragma once

// The one invoke handler: matches the command name exactly, runs synchronous
// commands on the calling (main) thread and hands asynchronous ones to the
// task runtime. Each command is one row of the table; a command whose body is
// not part of this build is an unknown name.

#include <span>
#include <string_view>

#include "commands/command_call.h"
#include "shell/shell.h"

namespace korvelin {

enum class CommandKind { sync, async };

using CommandBody = void (*)(CommandCall&);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

// The commands of this build.
std::span<const CommandRow> command_table();

// The row of exactly this name (case-sensitive, no trimming), or null.
const CommandRow* find_command(std::string_view name);

// Runs one row's command for the invocation: at once for a sync row, as a
// detached task for an async one.
void dispatch_command(const CommandRow& row, shell::Invocation& invocation);

// Answers false, leaving the invocation unanswered, for an unknown name; the
// shell then rejects the call. Otherwise the command answers the call.
bool handle_ipc_invoke(shell::Invocation& invocation);

}  // namespace korvelin
