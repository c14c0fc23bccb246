#pragma once

// What connects the pages to the native side: the app scheme they are served
// from, the web view each window shows, the navigation and dialog policy, and
// the command messages the pages post, read into invocations whose answers go
// back as the message's reply. Main thread unless said otherwise.

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "core/error.h"
#include "shell/command_access.h"
#include "shell/shell.h"
#include "shell/webkit/asset_server.h"
#include "shell/webkit/glib_ownership.h"
#include "shell/webkit/webkit_options.h"
#include "shell/webkit/webkit_window.h"

namespace korvelin::shell {

// The address of one of the application's pages.
std::string app_uri(std::string_view page);

// A web context whose app scheme is served from `server`, which outlives it.
// The web processes run confined.
GObjectRef<WebKitWebContext> create_app_web_context(AssetServer& server);

// Makes the window's web view (its settings from `config` and `options`) with
// the command channel, and refuses navigation off the app scheme, new
// windows and the web view's own message boxes. The view is not loaded yet.
// The channel answers the top frame only: a script injected there alone puts
// a key of the window's own before each message, and a message without it (a
// frame the page made, whatever its origin) is refused.
TextResult<void> create_web_view(WebKitWindow& window, WebKitWebContext* context, const WindowConfig& config,
                                 const WebKitShellOptions& options);

// A command the page of `window` posted, with its source, ready to route.
struct PageCommand {
  InvocationSource source;
  Invocation invocation;  // without its application handle
};

// Reads one command message. Its answer goes to the page through `post`,
// which runs a task on the main thread (any thread may answer). A message
// that is not a command is rejected here, and nothing is answered.
std::optional<PageCommand> read_page_command(const WebKitWindow& window, JSCValue* value,
                                             WebKitScriptMessageReply* reply,
                                             std::function<void(std::function<void()>)> post);

}  // namespace korvelin::shell
