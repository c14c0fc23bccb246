/*
 * Adapts the shell's handle to the updater's view; an empty handle gives a default view, otherwise
 * both callbacks keep a copy of the handle.
 */
#include "update_exit/shell_updater_app.h"

namespace korvelin {

UpdaterApp shell_updater_app(const shell::AppHandle& app) {
  UpdaterApp view;
  if (!app) return view;
  view.component = app.component<UpdaterComponent>();
  view.emit = [app](std::string event, std::string payload_json) { app.emit(std::move(event), std::move(payload_json)); };
  view.exit = [app](int code) { app.exit(code); };
  return view;
}

}  // namespace korvelin
