#include "shell/plugin_commands.h"


namespace korvelin::shell {

struct PluginCall {
  PluginHost& host;
  Invocation& invocation;
  const AppInfo& app;
  uint64_t& next_listener_id;
};

namespace {

void answer_status(Invocation& invocation, const ShellStatus& status) {
  if (status) {
    invocation.resolver.resolve_json("null");
  } else {
    invocation.resolver.reject_text(status.error());
  }
}

void answer_text(Invocation& invocation, const std::string& text) {
  invocation.resolver.resolve_json(to_compact_json(Json(text)));
}

struct ServedCommand {
  std::string_view key;
  void (*serve)(PluginCall&);
};

// In byte order of the keys.
constexpr ServedCommand kServed[] = {
    {"plugin:app|identifier", [](PluginCall& c) { answer_text(c.invocation, c.app.identifier); }},
    {"plugin:app|name", [](PluginCall& c) { answer_text(c.invocation, c.app.name); }},
    {"plugin:app|version", [](PluginCall& c) { answer_text(c.invocation, c.app.version); }},
    // Every page receives every event through its receiver; the id only pairs
    // a listen with its unlisten.
    {"plugin:event|listen",
     [](PluginCall& c) { c.invocation.resolver.resolve_json(std::to_string(c.next_listener_id++)); }},
    {"plugin:event|unlisten", [](PluginCall& c) { c.invocation.resolver.resolve_json("null"); }},
    {"plugin:window|close",
     [](PluginCall& c) {
       c.invocation.resolver.resolve_json("null");
       c.host.request_window_close(c.invocation.window_label);
     }},
    {"plugin:window|minimize",
     [](PluginCall& c) { answer_status(c.invocation, c.host.minimize_window(c.invocation.window_label)); }},
    {"plugin:window|start_dragging",
     [](PluginCall& c) { answer_status(c.invocation, c.host.start_window_drag(c.invocation.window_label)); }},
    {"plugin:window|toggle_maximize",
     [](PluginCall& c) { answer_status(c.invocation, c.host.toggle_maximize_window(c.invocation.window_label)); }},
};

}  // namespace

std::vector<std::string_view> served_plugin_commands() {
  std::vector<std::string_view> keys;
  for (const ServedCommand& served : kServed) keys.push_back(served.key);
  return keys;
}

std::string plugin_command_unavailable_text(std::string_view command) {
  return "Command " + std::string(command) + " is not available in this launcher";
}

void CommandGate::route(PluginHost& host, const InvocationSource& source, Invocation& invocation,
                        const InvokeHandler& handler) {
  if (auto refusal = check_command_access(authority_, source, invocation.command)) {
    invocation.resolver.reject_text(*refusal);
    return;
  }
  if (!invocation.command.starts_with(kPluginCommandPrefix)) {
    const bool taken = handler && handler(invocation);
    if (!taken) invocation.resolver.reject_text(command_not_found_text(invocation.command));
    return;
  }
  for (const ServedCommand& served : kServed) {
    if (served.key != invocation.command) continue;
    PluginCall call{host, invocation, app_, next_listener_id_};
    served.serve(call);
    return;
  }
  invocation.resolver.reject_text(plugin_command_unavailable_text(invocation.command));
}

}  // namespace korvelin::shell
