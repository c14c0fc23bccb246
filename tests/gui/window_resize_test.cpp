// Resizing the frameless window from its page (run by ctest under Xvfb with
// openbox as the window manager): a real pointer (XTest) presses near a
// corner, the page asks for a resize drag from that press, the pointer moves
// and lets go, and the window takes the new size; a drag past the minimum
// size stops at it, the opposite corner staying where it was. Maximized, the
// page learns so from the window.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "gui/page_probe.h"
#include "shell/webkit/webkit_shell.h"
#include "support/api_state_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

// Last: Xlib's macros (None, Status, True) would clash with names above.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>

namespace korvelin::shell {
namespace {

using korvelin::testing::call_in_page;

// A press while `__guiTestEdge` names an edge asks for a resize drag by it,
// ahead of the page's own handlers, and reports the answer.
constexpr char kResizeOnPress[] = R"JS(
const ipc = await import("/scripts/ipc.js");
addEventListener("mousedown", (event) => {
  const edge = globalThis.__guiTestEdge;
  if (!edge) return;
  event.stopImmediatePropagation();
  event.preventDefault();
  ipc.invoke("plugin:window|start_resize_dragging", { value: edge }).then(
    (answer) => ipc.invoke("gui_test_resizing", { answer }),
    (error) => ipc.invoke("gui_test_resizing", { answer: String(error) }));
}, true);
out.maximized = await ipc.invoke("plugin:window|is_maximized");
return JSON.stringify(out);
)JS";

// Maximizes the window and waits (bounded) for it to say so.
constexpr char kMaximize[] = R"JS(
const ipc = await import("/scripts/ipc.js");
await ipc.invoke("plugin:window|toggle_maximize");
for (let i = 0; i < 200 && !(await ipc.invoke("plugin:window|is_maximized")); i++) {
  await new Promise((r) => setTimeout(r, 25));
}
return String(await ipc.invoke("plugin:window|is_maximized"));
)JS";

struct Drag {
  const char* edge;
  bool at_bottom_right;  // where the press is: near that corner, else near the top-left one
  int dx;
  int dy;
  int width;  // the size to wait for
  int height;
};

struct Result {
  std::string answer;  // what the page got for its resize request
  GdkRectangle frame{};
};

// Where the window is (its frame's origin) and the size of its inside.
GdkRectangle window_rect(GtkWindow* window) {
  GdkRectangle rect{};
  gtk_window_get_position(window, &rect.x, &rect.y);
  gtk_window_get_size(window, &rect.width, &rect.height);
  return rect;
}

class PointerDriver {
 public:
  PointerDriver(WebKitApp*& app, std::vector<Drag> drags) : app_(app), drags_(std::move(drags)) {}

  std::vector<Result> results;
  std::string probe;
  std::string maximized;
  GdkRectangle start_rect{};

  void start() {
    call_in_page(app_->web_view("main"), std::string(korvelin::testing::kPageScriptPrelude) + kResizeOnPress,
                 [this](std::string answer) {
                   probe = std::move(answer);
                   next();
                 });
  }

  // The page asked for the drag. The window manager takes the pointer on
  // its own time, and a drag sees only motion after that: the pointer
  // steps between the target and one pixel past it until the window has
  // the drag's size with the pointer on the target, then lets go.
  void pressed(std::string answer) {
    results.back().answer = std::move(answer);
    polls_ = 0;
    released_ = false;
    g_timeout_add(20, &PointerDriver::poll, this);
  }

 private:
  static Display* display() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  void next() {
    if (results.size() == drags_.size()) {
      korvelin::testing::save_screenshot(app_->web_view("main"), "window-resized", [this](bool) {
        call_in_page(app_->web_view("main"), kMaximize, [this](std::string answer) {
          maximized = std::move(answer);
          app_->handle().exit(0);
        });
      });
      return;
    }
    const Drag& drag = drags_[results.size()];
    const GdkRectangle rect = window_rect(app_->gtk_window("main"));
    if (results.empty()) start_rect = rect;
    results.emplace_back();
    x_ = drag.at_bottom_right ? rect.x + rect.width - 4 : rect.x + 4;
    y_ = drag.at_bottom_right ? rect.y + rect.height - 4 : rect.y + 4;
    const std::string arm = std::string("globalThis.__guiTestEdge = \"") + drag.edge + "\"; return true;";
    call_in_page(app_->web_view("main"), arm, [this](std::string) {
      XTestFakeMotionEvent(display(), -1, x_, y_, CurrentTime);
      XTestFakeButtonEvent(display(), 1, True, CurrentTime);
      XFlush(display());
    });
  }

  // Bounded (5 s): moves until the size is reached, then lets go and waits
  // for the size to hold.
  static gboolean poll(gpointer data) {
    auto* self = static_cast<PointerDriver*>(data);
    const Drag& drag = self->drags_[self->results.size() - 1];
    const GdkRectangle rect = window_rect(self->app_->gtk_window("main"));
    const bool reached = rect.width == drag.width && rect.height == drag.height;
    const bool last_try = ++self->polls_ >= 250;
    if (!self->released_) {
      const bool on_target = self->polls_ % 2 == 0;
      if ((reached && self->on_target_) || last_try) {
        XTestFakeButtonEvent(display(), 1, False, CurrentTime);
        self->released_ = true;
      } else {
        XTestFakeMotionEvent(display(), -1, self->x_ + drag.dx + (on_target ? 0 : 1),
                             self->y_ + drag.dy + (on_target ? 0 : 1), CurrentTime);
        self->on_target_ = on_target;
      }
      XFlush(display());
      return G_SOURCE_CONTINUE;
    }
    if (!reached && !last_try) return G_SOURCE_CONTINUE;
    self->results.back().frame = rect;
    self->next();
    return G_SOURCE_REMOVE;
  }

  WebKitApp*& app_;
  std::vector<Drag> drags_;
  int x_ = 0;
  int y_ = 0;
  int polls_ = 0;
  bool released_ = false;
  bool on_target_ = false;
};

TEST(WindowResize, PageStartsAResizeDragThatStopsAtTheMinimumSize) {
  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});

  WebKitApp* app = nullptr;
  // From 1300 x 850 on the 1600 x 1000 screen: larger by the bottom-right
  // corner, then far past the minimum by the top-left one.
  PointerDriver driver(app, {{"SouthEast", true, 120, 60, 1420, 910}, {"NorthWest", false, 700, 500, 920, 620}});
  bool started = false;

  ShellSetup setup;
  setup.states.manage(korvelin::testing::make_test_api_state("/tmp/zel"));
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.invoke_handler = [&](Invocation& invocation) {
    if (invocation.command != "gui_test_resizing") return handle_ipc_invoke(invocation);
    const std::string answer = invocation.payload.contains("answer") ? invocation.payload["answer"].dump() : "";
    invocation.resolver.resolve_json("null");
    driver.pressed(answer);
    return true;
  };
  setup.on_page_load = [&](Window&, PageLoadPhase phase) {
    if (phase == PageLoadPhase::finished && !std::exchange(started, true)) driver.start();
  };

  auto built = shell.build_webkit(std::move(setup));
  ASSERT_TRUE(built) << built.error();
  app = built->get();
  auto code = app->run({});
  ASSERT_TRUE(code) << code.error();

  auto probe = parse_json_strict(driver.probe);
  ASSERT_TRUE(probe) << driver.probe;
  EXPECT_EQ((*probe)["maximized"], false);
  EXPECT_EQ(driver.maximized, "true");
  ASSERT_EQ(driver.results.size(), 2u);
  for (const Result& result : driver.results) EXPECT_EQ(result.answer, "null");
  const GdkRectangle& before = driver.start_rect;
  const GdkRectangle grown = driver.results[0].frame;
  EXPECT_EQ(grown.x, before.x);  // the top-left corner stays
  EXPECT_EQ(grown.y, before.y);
  EXPECT_EQ(grown.width, 1420);
  EXPECT_EQ(grown.height, 910);
  const GdkRectangle shrunk = driver.results[1].frame;
  EXPECT_EQ(shrunk.width, 920);  // no smaller than the minimum size
  EXPECT_EQ(shrunk.height, 620);
  EXPECT_EQ(shrunk.x + shrunk.width, grown.x + grown.width);  // the bottom-right corner stays
  EXPECT_EQ(shrunk.y + shrunk.height, grown.y + grown.height);
}

}  // namespace
}  // namespace korvelin::shell
