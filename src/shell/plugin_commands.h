#pragma once

// The plugin commands that the shell answers itself, and the one route every
// invocation from a page takes: the access check, then these commands, then
// the launcher's invoke handler. This shell has no plugins of its own; the
// allowed plugin commands that the front end uses are served here, and every
// other allowed one answers `plugin_command_unavailable_text`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/permission_tables.h"
#include "core/error.h"
#include "shell/command_access.h"
#include "shell/shell.h"

namespace korvelin::shell {

// What the app plugin reports.
struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// The edge or corner of a window that a resize drag moves.
enum class ResizeEdge { north, south, east, west, north_east, north_west, south_east, south_west };

// The edge that a page names ("North" ... "SouthWest", exactly); nothing for
// any other text.
std::optional<ResizeEdge> resize_edge_named(std::string_view name);

// What a shell does for the window commands of a frameless title bar. Each
// acts on the invoking window; main thread.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // A close request, which the window-event hook may hold back like one from
  // the window system.
  virtual void request_window_close(const std::string& label) = 0;
  virtual TextResult<void> minimize_window(const std::string& label) = 0;
  virtual TextResult<void> toggle_maximize_window(const std::string& label) = 0;
  // Moves the window with the pointer, from the press that led to the call.
  virtual TextResult<void> start_window_drag(const std::string& label) = 0;
  // Resizes the window by that edge with the pointer, from the same press,
  // never below the window's minimum size.
  virtual TextResult<void> start_window_resize_drag(const std::string& label, ResizeEdge edge) = 0;
  virtual TextResult<bool> window_is_maximized(const std::string& label) = 0;
};

// The command keys answered by `CommandGate` itself, in byte order.
std::vector<std::string_view> served_plugin_commands();

// "Command plugin:menu|new is not available in this launcher".
std::string plugin_command_unavailable_text(std::string_view command);

// Routes the invocations of one application. Main thread.
class CommandGate {
 public:
  CommandGate() = default;
  CommandGate(CommandAuthority authority, AppInfo app) : authority_(std::move(authority)), app_(std::move(app)) {}

  // Answers the invocation, or hands it to `handler`: a refused one with the
  // access check's text, a plugin command here, a name that the handler does
  // not take with `command_not_found_text`.
  void route(PluginHost& host, const InvocationSource& source, Invocation& invocation, const InvokeHandler& handler);

 private:
  CommandAuthority authority_;
  AppInfo app_;
  uint64_t next_listener_id_ = 1;
};

}  // namespace korvelin::shell
