#include "commands/dispatcher.h"

#include <utility>

#include "commands/auth_commands.h"
#include "commands/content_commands.h"
#include "commands/download_commands.h"
#include "commands/local_commands.h"
#include "commands/update_commands.h"
#include "core/task_runtime.h"

namespace korvelin {
namespace {

constexpr CommandRow kCommands[] = {
    {"content_state", CommandKind::sync, content_state_command},
    {"download_cancel", CommandKind::sync, download_cancel_command},
    {"download_history", CommandKind::sync, download_history_command},
    {"download_zel_root", CommandKind::sync, download_zel_root_command},
    {"download_choose_folder", CommandKind::async, download_choose_folder_command},
    {"download_content", CommandKind::async, download_content_command},
    {"update_status", CommandKind::sync, update_status_command},
    {"update_install", CommandKind::async, update_install_command},
    {"update_check", CommandKind::async, update_check_command},
    {"update_download", CommandKind::async, update_download_command},
    {"system_ui_locale", CommandKind::sync, system_ui_locale_command},
    {"startup_trace_clock", CommandKind::sync, startup_trace_clock_command},
    {"startup_trace_export", CommandKind::sync, startup_trace_export_command},
    {"content_update_status", CommandKind::sync, content_update_status_command},
    {"auth_login", CommandKind::async, auth_login_command},
    {"auth_register", CommandKind::async, auth_register_command},
    {"auth_current", CommandKind::async, auth_current_command},
    {"auth_logout", CommandKind::async, auth_logout_command},
    {"auth_change_password", CommandKind::async, auth_change_password_command},
    {"catalog_list", CommandKind::async, catalog_list_command},
    {"content_update_check", CommandKind::async, content_update_check_command},
    {"content_sync", CommandKind::async, content_sync_command},
    {"content_presentation", CommandKind::async, content_presentation_command},
    {"maintenance_status", CommandKind::async, maintenance_status_command},
    {"maintenance_state", CommandKind::async, maintenance_state_command},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : kCommands) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void dispatch_command(const CommandRow& row, shell::Invocation& invocation) {
  if (row.kind == CommandKind::sync) {
    CommandCall call(invocation);
    row.body(call);
    return;
  }
  // The task owns the invocation; dropping its handle does not cancel it.
  task_runtime().spawn([body = row.body, inv = std::move(invocation)](std::stop_token stop) mutable {
    CommandCall call(inv, std::move(stop));
    body(call);
  });
}

bool handle_ipc_invoke(shell::Invocation& invocation) {
  const CommandRow* row = find_command(invocation.command);
  if (!row) return false;
  dispatch_command(*row, invocation);
  return true;
}

}  // namespace korvelin
