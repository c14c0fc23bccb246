// The command access check and the shell's own plugin commands, over the real
// route of an invocation: the headless shell built from the generated
// context, with the launcher's dispatcher behind it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/shell_factory.h"
#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "shell/command_access.h"
#include "shell/headless_shell.h"
#include "shell/plugin_commands.h"
#include "support/api_state_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {

constexpr char kOwnPage[] = "korvelin://app/index.html";

InvocationSource local_page(const std::string& window) { return {window, window, OriginKind::local, kOwnPage}; }
InvocationSource remote_page(const std::string& url) { return {"main", "main", OriginKind::remote, url}; }

std::string json_text(const std::string& text) { return to_compact_json(Json(text)); }
InvokeReply ok(const std::string& json) { return {true, json}; }
InvokeReply refused(const std::string& text) { return {false, json_text(text)}; }

// The launcher as normal mode builds it, with a second window to invoke from.
class Launcher {
 public:
  Launcher() {
    auto context = build_generated_context(embedded_asset_table());
    if (!context) throw std::runtime_error(context.error());
    HeadlessConfig config = headless_config_from(*context);
    config.window_labels.push_back("other");
    ShellSetup setup;
    setup.states.manage(korvelin::testing::make_test_api_state("/tmp/zel"));
    setup.states.manage(new_update_state());
    setup.states.manage(std::make_shared<ExitUpdateState>());
    setup.on_window_event = [this](Window& window, WindowEvent& event) {
      if (event.kind() != WindowEventKind::close_requested) return;
      close_requests.push_back(window.label());
      (void)event.prevent_close();
    };
    setup.invoke_handler = handle_ipc_invoke;
    app = HeadlessShell(std::move(config), headless_commands_from(*context)).build_headless(std::move(setup));
    if (!app->start({})) throw std::runtime_error("headless start failed");
  }

  InvokeReply call(const InvocationSource& source, const std::string& command, Json payload = Json::object()) {
    auto reply = app->invoke_from(source, command, std::move(payload));
    app->pump();
    if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      throw std::runtime_error("no answer to " + command);
    }
    return reply.get();
  }

  std::unique_ptr<HeadlessApp> app;
  std::vector<std::string> close_requests;
};

TEST(CommandAccessRoute, InvocationsAreAnsweredAsTheTablesSay) {
  Launcher launcher;
  const InvocationSource main = local_page("main");
  struct Case {
    InvocationSource source;
    std::string command;
    InvokeReply reply;
    Json payload = Json::object();
  };
  const std::string no_edge =
      "start_resize_dragging needs \"value\", one of North, South, East, West, NorthEast, NorthWest, SouthEast, "
      "SouthWest";
  const Case cases[] = {
      // Allowed keys from the launcher's page in "main" run.
      {main, "plugin:window|minimize", ok("null")},
      {main, "plugin:window|is_maximized", ok("false")},
      {main, "plugin:window|toggle_maximize", ok("null")},
      {main, "plugin:window|is_maximized", ok("true")},
      {main, "plugin:app|version", ok("\"" KORVELIN_BUILD_VERSION "\"")},
      {main, "plugin:app|name", ok("\"Korvelin Launcher\"")},
      {main, "plugin:app|identifier", ok("\"com.korvelin.launcher\"")},
      {main, "plugin:event|listen", ok("1")},
      {main, "plugin:event|listen", ok("2")},
      {main, "plugin:event|unlisten", ok("null")},
      // Allowed, but there is no pointer here; allowed, but not served.
      {main, "plugin:window|start_dragging", refused("no pointer press to drag the window from")},
      {main, "plugin:window|start_resize_dragging", refused("no pointer press to resize the window from"),
       {{"value", "SouthWest"}}},
      // A resize needs one of the eight edge names, exactly.
      {main, "plugin:window|start_resize_dragging", refused(no_edge)},
      {main, "plugin:window|start_resize_dragging", refused(no_edge), {{"value", "southwest"}}},
      {main, "plugin:window|start_resize_dragging", refused(no_edge), {{"value", "Up"}}},
      {main, "plugin:window|start_resize_dragging", refused(no_edge), {{"value", 3}}},
      {main, "plugin:menu|new", refused("Command plugin:menu|new is not available in this launcher")},
      // A window command that the window manifest defines but no rule allows.
      {main, "plugin:window|set_title", refused("Command plugin:window|set_title not allowed by ACL")},
      // The same allowed key from a remote page, from another window, and
      // from a web view of another label in another window.
      {remote_page("https://korvelin.net/"), "plugin:window|minimize",
       refused("Command plugin:window|minimize not allowed by ACL")},
      {local_page("other"), "plugin:window|minimize", refused("Command plugin:window|minimize not allowed by ACL")},
      {InvocationSource{"other", "main", OriginKind::local, kOwnPage}, "plugin:app|version",
       refused("Command plugin:app|version not allowed by ACL")},
      // An unknown plugin; the dialog and updater plugins, and the confirm that
      // no dialog permission allows.
      {main, "plugin:nosuch|run", refused("Command plugin:nosuch|run not allowed by ACL")},
      {main, "plugin:dialog|open", refused("Command plugin:dialog|open not allowed by ACL")},
      {main, "plugin:dialog|save", refused("Command plugin:dialog|save not allowed by ACL")},
      {main, "plugin:dialog|message", refused("Command plugin:dialog|message not allowed by ACL")},
      {main, "plugin:dialog|confirm", refused("Command plugin:dialog|confirm not allowed by ACL")},
      {main, "plugin:updater|check", refused("Command plugin:updater|check not allowed by ACL")},
      {main, "plugin:updater|download", refused("Command plugin:updater|download not allowed by ACL")},
      {main, "plugin:updater|install", refused("Command plugin:updater|install not allowed by ACL")},
      {main, "plugin:updater|download_and_install",
       refused("Command plugin:updater|download_and_install not allowed by ACL")},
      // The launcher's own commands: unchecked from its own pages in any
      // window, refused to a remote page, unknown names as before.
      {main, "download_zel_root", ok(json_text("/tmp/zel"))},
      {local_page("other"), "download_zel_root", ok(json_text("/tmp/zel"))},
      {remote_page("https://korvelin.net/index.html"), "download_zel_root",
       refused("Command download_zel_root not allowed by ACL")},
      {remote_page(""), "update_status", refused("Command update_status not allowed by ACL")},
      {main, "no_such_command", refused("Command no_such_command not found")},
      {remote_page("https://korvelin.net/"), "plugin:window|close", refused("Command plugin:window|close not allowed by ACL")},
      {local_page("other"), "plugin:window|close", refused("Command plugin:window|close not allowed by ACL")},
      {main, "plugin:window|close", ok("null")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launcher.call(c.source, c.command, c.payload), c.reply)
        << c.command << " " << c.payload.dump() << " from " << c.source.window_label << " " << c.source.page_url;
  }
  // What ran did its work; nothing refused did: one minimize, one maximize,
  // one close request, all on "main".
  EXPECT_EQ(launcher.app->window_state("main"), (HeadlessWindowState{true, true}));
  EXPECT_EQ(launcher.app->window_state("other"), HeadlessWindowState{});
  EXPECT_EQ(launcher.close_requests, std::vector<std::string>{"main"});
}

// Every one of the 97 keys reaches its handler from the launcher's page: it
// runs or names itself as not served here, never the check's refusal.
TEST(CommandAccessRoute, EveryAllowedKeyIsAnsweredByTheShell) {
  Launcher launcher;
  std::vector<std::string> served;
  for (const CommandAccess& entry : compiled_permission_tables().allowed) {
    const std::string key(entry.key);
    if (key == "plugin:window|close") continue;  // held back by the hook, covered above
    const InvokeReply reply = launcher.call(local_page("main"), key);
    if (reply == refused(plugin_command_unavailable_text(key))) continue;
    EXPECT_NE(reply, refused(acl_refusal_text(key))) << key;
    served.push_back(key);
  }
  served.push_back("plugin:window|close");
  std::sort(served.begin(), served.end());
  const auto expected = served_plugin_commands();
  EXPECT_EQ(served, std::vector<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace korvelin::shell
