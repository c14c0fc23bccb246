#pragma once

// The self-updater's narrow view of the shell's application: the updater
// component registered with it, its events and its exit. Built where a shell
// hands the application over: the update commands, the update on exit and
// helper mode.

#include "shell/shell.h"
#include "updater/updater_app.h"

namespace korvelin {

// Keeps the application alive for as long as the view is held, as the
// handle does.
UpdaterApp shell_updater_app(const shell::AppHandle& app);

}  // namespace korvelin
