/*
 * Chooses and builds the shell for a process mode. The headless shell gets only extracts of the
 * context, namely labels, icon, permissions and app details, while the window shell takes over the
 * whole context.
 */
#include "app/shell_factory.h"

#include "shell/webkit/webkit_shell.h"

namespace korvelin {

shell::HeadlessConfig headless_config_from(const GeneratedContext& context) {
  shell::HeadlessConfig config;
  for (const auto& window : context.config.windows) config.window_labels.push_back(window.label);
  // Without an icon in the context, default_icon keeps its default value.
  if (context.default_window_icon) {
    const auto& icon = *context.default_window_icon;
    config.default_icon = shell::WindowIcon{icon.width, icon.height, icon.rgba};
  }
  return config;
}

shell::HeadlessCommands headless_commands_from(const GeneratedContext& context) {
  return shell::HeadlessCommands{
      context.permissions,
      shell::AppInfo{context.package_info.name, context.config.version, context.config.identifier}};
}

std::unique_ptr<shell::Shell> make_headless_shell(GeneratedContext context, ProcessMode) {
  return std::make_unique<shell::HeadlessShell>(headless_config_from(context), headless_commands_from(context));
}

ShellFactory launcher_shell_factory(shell::WebKitShellOptions options) {
  // The options are captured by copy, so the factory may outlive this call and be used more than
  // once.
  return [options](GeneratedContext context, ProcessMode mode) -> std::unique_ptr<shell::Shell> {
    // Helper mode returns before the window shell is constructed, so the options have no effect
    // there.
    if (mode == ProcessMode::helper) return make_headless_shell(std::move(context), mode);
    return std::make_unique<shell::WebKitShell>(std::move(context), options);
  };
}

std::unique_ptr<shell::Shell> make_launcher_shell(GeneratedContext context, ProcessMode mode) {
  return launcher_shell_factory({})(std::move(context), mode);
}

}  // namespace korvelin
