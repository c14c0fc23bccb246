#pragma once

// The sign-in commands as dispatcher rows: argument decoding and replies
// around the bodies in api/auth/sign_in.h.

#include "commands/command_call.h"

namespace korvelin {

void auth_login_command(CommandCall& call);
void auth_register_command(CommandCall& call);
void auth_current_command(CommandCall& call);
void auth_logout_command(CommandCall& call);
void auth_change_password_command(CommandCall& call);

}  // namespace korvelin
