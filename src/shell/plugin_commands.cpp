#include "shell/plugin_commands.h"

namespace korvelin::shell {

struct PluginCall {
  PluginHost& host;
  Invocation& invocation;
  const AppInfo& app;
  uint64_t& next_listener_id;
};

namespace {

void answer_status(Invocation& invocation, const TextResult<void>& status) {
  if (status) {
    invocation.resolver.resolve_json("null");
  } else {
    invocation.resolver.reject_text(status.error());
  }
}

void answer_text(Invocation& invocation, const std::string& text) {
  invocation.resolver.resolve_json(to_compact_json(Json(text)));
}

struct NamedEdge {
  std::string_view name;
  ResizeEdge edge;
};

constexpr NamedEdge kResizeEdges[] = {
    {"North", ResizeEdge::north},           {"South", ResizeEdge::south},
    {"East", ResizeEdge::east},             {"West", ResizeEdge::west},
    {"NorthEast", ResizeEdge::north_east},  {"NorthWest", ResizeEdge::north_west},
    {"SouthEast", ResizeEdge::south_east},  {"SouthWest", ResizeEdge::south_west},
};

// The argument "value" names the edge; anything else is refused with the
// names that are understood.
void start_resize_drag(PluginCall& c) {
  const Json* value = json_member(c.invocation.payload, "value");
  std::optional<ResizeEdge> edge;
  if (value != nullptr && value->is_string()) edge = resize_edge_named(value->get_ref<const std::string&>());
  if (!edge) {
    std::string text = "start_resize_dragging needs \"value\", one of";
    for (const NamedEdge& named : kResizeEdges) {
      text += named.edge == ResizeEdge::north ? " " : ", ";
      text += named.name;
    }
    c.invocation.resolver.reject_text(text);
    return;
  }
  answer_status(c.invocation, c.host.start_window_resize_drag(c.invocation.window_label, *edge));
}

void answer_maximized(PluginCall& c) {
  auto maximized = c.host.window_is_maximized(c.invocation.window_label);
  if (maximized) {
    c.invocation.resolver.resolve_json(*maximized ? "true" : "false");
  } else {
    c.invocation.resolver.reject_text(maximized.error());
  }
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
    {"plugin:window|is_maximized", &answer_maximized},
    {"plugin:window|minimize",
     [](PluginCall& c) { answer_status(c.invocation, c.host.minimize_window(c.invocation.window_label)); }},
    {"plugin:window|start_dragging",
     [](PluginCall& c) { answer_status(c.invocation, c.host.start_window_drag(c.invocation.window_label)); }},
    {"plugin:window|start_resize_dragging", &start_resize_drag},
    {"plugin:window|toggle_maximize",
     [](PluginCall& c) { answer_status(c.invocation, c.host.toggle_maximize_window(c.invocation.window_label)); }},
};

}  // namespace

std::optional<ResizeEdge> resize_edge_named(std::string_view name) {
  for (const NamedEdge& named : kResizeEdges) {
    if (named.name == name) return named.edge;
  }
  return std::nullopt;
}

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
