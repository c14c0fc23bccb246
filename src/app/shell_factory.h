#pragma once

#include <memory>

#include "app/startup.h"
#include "shell/headless_shell.h"
#include "shell/webkit/webkit_shell.h"

namespace korvelin {

// The headless shell's configuration from the application context: its
// windows by label and its default icon.
shell::HeadlessConfig headless_config_from(const GeneratedContext& context);
// Its command permissions and what the app plugin reports.
shell::HeadlessCommands headless_commands_from(const GeneratedContext& context);

// A factory that makes the headless shell in both modes.
std::unique_ptr<shell::Shell> make_headless_shell(GeneratedContext context, ProcessMode mode);

// The launcher's own factory: the window shell in normal mode, the headless
// shell for the hidden helper, which has no window.
std::unique_ptr<shell::Shell> make_launcher_shell(GeneratedContext context, ProcessMode mode);
// The same with other window-shell options (benchmarks).
ShellFactory launcher_shell_factory(shell::WebKitShellOptions options);

}  // namespace korvelin
