// The window on a screen smaller than its configured size (run by ctest under
// a 1280 x 800 Xvfb screen): it fills the work area instead of running off it,
// the title bar's close button and the sidebar's footer are inside the view,
// and the view shows the page's background colour from the start.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "gui/page_probe.h"
#include "shell/webkit/webkit_shell.h"
#include "support/api_state_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {

// Waits for the load event unless the page is already complete, then measures. The corners are
// rounded up so that a fraction of a pixel over the edge counts: a right side at 1280.2 is
// reported as 1281 and fails the limit of 1280.
constexpr char kVisible[] = R"JS(
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
const corner = (selector) => {
  const box = document.querySelector(selector).getBoundingClientRect();
  return [Math.ceil(box.right), Math.ceil(box.bottom)];
};
return JSON.stringify({ view: [innerWidth, innerHeight], close: corner(".titlebar-button.close"),
                        footer: corner(".sidebar-foot") });
)JS";

// Filled by the page-load callbacks while the app runs and read after run() returns. The position
// starts at -1 because 0 is the expected value; a callback that never ran cannot pass for a window
// at the origin.
struct Seen {
  std::string probe;
  int x = -1;
  int y = -1;
  int width = 0;
  int height = 0;
  GdkRectangle work_area{};
  GdkRGBA background{};
};

TEST(SmallScreen, WindowFitsTheWorkAreaAndShowsThePageBackground) {
  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.console_to_stdout = true});
  ShellSetup setup;
  setup.states.manage(korvelin::testing::make_test_api_state("/tmp/zel"));
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.invoke_handler = [](Invocation& invocation) { return handle_ipc_invoke(invocation); };

  Seen seen;
  // Set only once the shell is built. The page-load handler captures the variable by reference, so
  // it sees the pointer assigned just before run().
  WebKitApp* app = nullptr;
  bool probing = false;
  setup.on_page_load = [&](Window&, PageLoadPhase phase) {
    // The order of the two conditions matters: the exchange runs only for a finished load, so an
    // earlier phase does not use up the single probe.
    if (phase != PageLoadPhase::finished || std::exchange(probing, true)) return;
    WebKitWebView* view = app->web_view("main");
    webkit_web_view_get_background_color(view, &seen.background);
    korvelin::testing::call_in_page(view, kVisible, [&, view](std::string result) {
      seen.probe = std::move(result);
      GtkWindow* window = app->gtk_window("main");
      gtk_window_get_position(window, &seen.x, &seen.y);
      gtk_window_get_size(window, &seen.width, &seen.height);
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &seen.work_area);
      // The exit waits for the screenshot's callback, whether or not the image was saved; without
      // this call run() would not come back to the checks.
      korvelin::testing::save_screenshot(view, "small-screen", [&](bool) { app->handle().exit(0); });
    });
  };
  auto built = shell.build_webkit(std::move(setup));
  ASSERT_TRUE(built) << built.error();
  app = built->get();
  auto code = app->run({});
  ASSERT_TRUE(code) << code.error();

  // Checked first and fatally, since the numbers below mean something only on a screen of this
  // size.
  ASSERT_EQ(seen.work_area.width, 1280) << "this test runs on a 1280 x 800 screen";
  ASSERT_EQ(seen.work_area.height, 800);
  EXPECT_EQ(seen.x, 0);
  EXPECT_EQ(seen.y, 0);
  EXPECT_EQ(seen.width, 1280);
  EXPECT_EQ(seen.height, 800);
  auto probe = parse_json_strict(seen.probe);
  ASSERT_TRUE(probe) << seen.probe;
  EXPECT_EQ((*probe)["view"], Json::array({1280, 800}));
  // The lower right corners, on the screen.
  for (const char* part : {"close", "footer"}) {
    // The page reports corners relative to its view; adding the window's position turns them into
    // screen coordinates.
    const Json& corner = (*probe)[part];
    EXPECT_LE(seen.x + corner[0].get<int>(), 1280) << "the " << part << " is cut off on the right";
    EXPECT_LE(seen.y + corner[1].get<int>(), 800) << "the " << part << " is cut off at the bottom";
  }
  // GdkRGBA holds channels as fractions from 0 to 1. Adding 0.5 before the cast rounds to the
  // nearest step, so a product of 17.9999 gives 18 and not 17. Red is the top byte of the packed
  // constant, green the middle one, blue the lowest.
  EXPECT_EQ(static_cast<int>(seen.background.red * 255 + 0.5), (kPageBackgroundRgb >> 16) & 0xff);
  EXPECT_EQ(static_cast<int>(seen.background.green * 255 + 0.5), (kPageBackgroundRgb >> 8) & 0xff);
  EXPECT_EQ(static_cast<int>(seen.background.blue * 255 + 0.5), kPageBackgroundRgb & 0xff);
}

}  // namespace
}  // namespace korvelin::shell
