// The window shell in a real window (run under Xvfb by ctest): the embedded
// front end loads under its policy, commands reach the dispatcher and come
// back, events reach the page in order, plugin commands pass the access
// check or are refused with its text, close requests are held back, the page
// cannot navigate away, and the run ends with a screenshot.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/downloads/download_history.h"
#include "commands/dispatcher.h"
#include "config/asset_provider.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "shell/webkit/webkit_shell.h"
#include "gui/page_probe.h"
#include "support/api_state_fixture.h"
#include "support/scripted_folder_picker.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::call_in_page;
using korvelin::testing::save_screenshot;

// Runs in the page (its own realm, under its policy) and answers a JSON text.
constexpr char kProbe[] = R"JS(
const ipc = await import("/scripts/ipc.js");
const out = {};
// The load can finish before the page's modules have run.
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
out.started = document.documentElement.dataset.started ?? null;
// Garbage collections meanwhile (as over a long session) leave the page its channel.
for (let round = 0; round < 30; round++) {
  let junk = [];
  for (let i = 0; i < 200000; i++) junk.push({ i });
  junk = null;
  await new Promise((r) => setTimeout(r, 0));
}
try { out.afterCollections = await ipc.invoke("plugin:app|version"); } catch (e) { out.afterCollections = e; }
try { eval("1"); out.eval = "allowed"; } catch (e) { out.eval = e.name; }
const injected = document.createElement("script");
injected.textContent = "globalThis.__injectedRan = true";
document.head.append(injected);
out.injectedRan = globalThis.__injectedRan === true;

out.clock = await ipc.invoke("startup_trace_clock");
out.zelRoot = document.querySelector("#default-folder").textContent;
// The resize zones: one along each edge and corner of the view, and none
// while the window is maximized.
const zone = (dir) => document.querySelector(`[data-resize=${dir}]`).getBoundingClientRect();
out.edges = [zone("North").top, zone("West").left, Math.round(innerWidth - zone("East").right),
             Math.round(innerHeight - zone("South").bottom), zone("SouthEast").width > 0];
const edges = document.querySelector(".resize-edges");
edges.dataset.maximized = "true";
out.edgesWhenMaximized = zone("SouthEast").width;
delete edges.dataset.maximized;
document.querySelector("[data-screen=downloads]").click();  // the screenshot shows this screen
out.downloadsShown = document.querySelector("#screen-downloads").classList.contains("active");
// The Choose folder control: the scripted picker's answer appears as the folder.
const folder = document.querySelector("#download-folder");
const picked = new Promise((resolve) => {
  const observer = new MutationObserver(() => {
    if (folder.textContent === "/tmp/korvelin-gui-picked") { observer.disconnect(); resolve(); }
  });
  observer.observe(folder, { childList: true, characterData: true, subtree: true });
});
document.querySelector("#choose-folder").click();
await picked;
out.pickedFolder = folder.textContent;
out.pickedBy = document.querySelector("#download-folder-origin").textContent;
const record = document.querySelector("#download-history .history-record");
out.history = record ? [...record.querySelectorAll("[data-field]")].slice(0, 3).map((e) => e.textContent) : null;
try { out.unknown = await ipc.invoke("no_such_command"); } catch (e) { out.unknown = e; }
const raw = globalThis.webkit.messageHandlers.korvelin;
out.malformed = [await raw.postMessage(42), await raw.postMessage("{\"cmd\":7}"), await raw.postMessage("[")];
// A frame the page makes itself has the channel too, and speaks for itself:
// its messages are refused, however well formed.
const frame = document.createElement("iframe");
document.body.append(frame);
for (let i = 0; i < 200 && frame.contentWindow?.webkit?.messageHandlers?.korvelin === undefined; i++) {
  await new Promise((r) => setTimeout(r, 10));
}
const inner = frame.contentWindow?.webkit?.messageHandlers?.korvelin;
out.fromFrame = inner ? await inner.postMessage(JSON.stringify({ cmd: "plugin:app|version", payload: {} })) : "no channel";
frame.remove();

const seen = [];
const all = new Promise((resolve) => {
  const stop = ipc.listen("content-state", (view) => {
    seen.push(view.revision);
    if (seen.length === 3) { stop(); resolve(); }
  });
});
await ipc.invoke("gui_test_emit");
await all;
out.events = seen;
// Views of a signed-out launcher say nothing of a connection.
out.connection = document.querySelector("#connection").textContent;

// Acknowledges the event sent at the final exit, while the page still exists.
ipc.listen("maintenance-state", (view) => { ipc.invoke("gui_test_ack", { revision: view.revision }); });

// The access check: a window command that no rule allows, the dialog plugin,
// and the web view's own message boxes, which show nothing.
try { out.setTitle = await ipc.invoke("plugin:window|set_title", { value: "x" }); } catch (e) { out.setTitle = e; }
try { out.dialog = await ipc.invoke("plugin:dialog|message", { message: "hi" }); } catch (e) { out.dialog = e; }
try { out.menu = await ipc.invoke("plugin:menu|new"); } catch (e) { out.menu = e; }
out.alert = alert("shown to nobody") ?? null;
out.confirm = confirm("shown to nobody");
out.version = await ipc.invoke("plugin:app|version");

// The title bar's commands are the shell's own; a drag needs a pointer press,
// and after a click (pressed and let go) there is nothing to move.
out.titleBar = [await ipc.invoke("plugin:window|minimize"), await ipc.invoke("plugin:window|toggle_maximize")];
try { out.drag = await ipc.invoke("plugin:window|start_dragging"); } catch (e) { out.drag = e; }
await ipc.invoke("gui_test_click");
out.dragAfterClick = await ipc.invoke("plugin:window|start_dragging");
out.close = await ipc.invoke("plugin:window|close");
return JSON.stringify(out);
)JS";

// The assignment only starts a navigation and the script returns at once, so its outcome has to be
// read by a second call, kStillHere.
constexpr char kLeave[] = R"JS(
location.assign("file:///etc/hostname");
return true;
)JS";

// Answers the address and the start-up mark together: the same address without the mark would read
// "gone", which tells a freshly replaced document from the one that was probed.
constexpr char kStillHere[] = R"JS(
return location.href + " " + (document.documentElement.dataset.started ?? "gone");
)JS";

// A signed-out view in which only the revision varies; the page's listener collects that number to
// check the order of arrival.
std::string content_state(int revision) {
  return to_compact_json(OrderedJson{{"revision", revision},
                                     {"authEpoch", 0},
                                     {"authenticated", false},
                                     {"recovery", false},
                                     {"state", nullptr}});
}

// A click in the view away from the title bar: a press and its release, as
// the window system hands them to the view.
void click_in_view(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  // Both events go out in one loop, so the button is already up when the page next asks for a
  // drag. That is the case the dragAfterClick answer covers.
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference on the event's window, and gtk_widget_get_window only lends
    // one. Without the extra reference, each event freed here would take one away from the live
    // widget.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.button = 1;
    // Inside the 1300 x 850 view, 50 pixels from its right side and 30 from its bottom.
    event->button.x = event->button.x_root = 1250;
    event->button.y = event->button.y_root = 820;
    // An event made by gdk_event_new names no device, and a handler that asks which pointer
    // pressed would find none.
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    // Delivered straight to the widget, and handled before the call returns. The display server's
    // own pointer is not pressed or moved.
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
}

// What the handlers record during the run, for the checks after it. Flags and numbers start at
// values their checks reject (decorated and pointer_grabbed at true, the position at -1), so a
// step that was skipped shows up as a failure.
struct Observed {
  std::string probe;
  std::string after_leave;
  int close_requests = 0;
  // Optional codes keep a request without a code apart from one with code 0, though the run-event
  // handler holds back both.
  std::vector<std::optional<int>> exit_requests;
  bool exit_seen = false;
  std::optional<int> acknowledged;  // revision of the event sent at the final exit
  int x = -1;
  int y = -1;
  int width = 0;
  int height = 0;
  int shrunk_width = 0;
  int shrunk_height = 0;
  bool decorated = true;
  int icon_width = 0;
  bool screenshot = false;
  bool pointer_grabbed = true;  // after the page asked for a drag
};

// A one-shot handler that takes the first configure event after the resize request as the window's
// new size. It owns the heap pair passed as data: it disconnects before going on, so that a later
// event cannot reach freed memory, and deletes the pair only after the stored function, which
// lives inside it, has returned. FALSE lets other handlers see the event too.
gboolean on_shrunk(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* state = static_cast<std::pair<Observed*, std::function<void()>>*>(data);
  state->first->shrunk_width = event->width;
  state->first->shrunk_height = event->height;
  g_signal_handlers_disconnect_by_data(widget, data);
  state->second();
  delete state;
  return FALSE;
}

// Every script module the launcher ships is in the start page's preload
// list, so that the page fetches them at once rather than import by import.
TEST(EmbeddedFrontEnd, EveryScriptModuleIsPreloaded) {
  AssetProvider assets(embedded_asset_table());
  auto page = assets.get_asset("/index.html");
  ASSERT_TRUE(page);
  const std::string index(page->begin(), page->end());
  int modules = 0;
  for (const auto& [path, stream] : assets.list_assets()) {
    // Stylesheets, images and other assets are passed over; only JavaScript under /scripts/ has to
    // be listed.
    if (!path.starts_with("/scripts/") || !path.ends_with(".js")) continue;
    ++modules;
    // Looks for the exact text of the tag: /scripts/ipc.js needs <link rel="modulepreload"
    // href="/scripts/ipc.js">. A tag with its attributes in another order, or with one more,
    // counts as missing.
    EXPECT_NE(index.find("<link rel=\"modulepreload\" href=\"" + std::string(path) + "\">"), std::string::npos) << path;
  }
  // Keeps the test from passing on an empty list, where the loop would check nothing.
  EXPECT_GE(modules, 10);
}

// Runs as a chain of callbacks on the main loop, each step started by the one before: page load,
// kProbe, window readings and close request, kLeave, kStillHere, screenshot, shrink, exit. A step
// that does not call the next one leaves run() waiting. The handlers only record into `seen`, and
// nearly all checks come after run() has returned.
TEST(WindowShell, FrontEndCommandsEventsCloseAndExit) {
  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = true});
  // A recorded download for the history list (the data folder is the test's own).
  ASSERT_TRUE(append_download_history(DownloadRecord{"gui-1", "gui-window-test", "Window test maps", std::nullopt,
                                                     std::nullopt, "2.1", "/tmp/zel/waypoints.json", 1700000000,
                                                     "completed", std::nullopt}));
  auto picker = std::make_shared<testing::ScriptedFolderPicker>();
  // The trailing slash is deliberate: the page is expected to show the folder without it. The test
  // keeps its share of the picker to read the recorded requests after the run.
  picker->push_path("/tmp/korvelin-gui-picked/");
  shell.use_folder_picker(picker);

  Observed seen;
  WebKitApp* app = nullptr;
  bool probing = false;
  // Started by the gui_test_emit command and joined right after run(); a std::thread destroyed
  // while still joinable ends the process.
  std::thread emitter;

  ShellSetup setup;
  setup.states.manage(korvelin::testing::make_test_api_state("/tmp/zel"));
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  // A missing icon or window comes back as an error text. The icon set here is the one whose width
  // is read from the GTK window later.
  setup.setup.push_back([](const AppHandle& handle) -> TextResult<void> {
    auto icon = handle.default_window_icon();
    auto window = handle.window("main");
    if (!icon || !window) return fail_text("no icon or no main window");
    return window->set_icon(*icon);
  });
  setup.on_window_event = [&](Window&, WindowEvent& event) {
    if (event.kind() != WindowEventKind::close_requested) return;
    // Counted before the refusal, so a request is recorded even if preventing it fails. The fatal
    // assertion below leaves only this handler, not the test.
    ++seen.close_requests;
    ASSERT_TRUE(event.prevent_close());
  };
  // Takes the test's own commands out before the dispatcher sees them; other commands go on to it
  // unchanged, the page's own start-up calls among them.
  setup.invoke_handler = [&](Invocation& invocation) {
    if (invocation.command == "gui_test_ack") {
      // A payload without a revision is recorded as -1, which cannot pass for the expected 7.
      seen.acknowledged = static_cast<int>(invocation.payload.value("revision", -1));
      invocation.resolver.resolve_json("null");
      return true;
    }
    if (invocation.command == "gui_test_click") {
      // The click is over before the command is answered, so the page's await returns only when
      // press and release have both been delivered.
      click_in_view(app->web_view(invocation.window_label));
      invocation.resolver.resolve_json("null");
      return true;
    }
    if (invocation.command != "gui_test_emit") return handle_ipc_invoke(invocation);
    // Emitted from another thread; the page must see them in this order.
    emitter = std::thread([app = invocation.app, resolver = invocation.resolver]() mutable {
      // The answer follows the third event. The page waits for the answer and for three events,
      // and its listener stops itself after the third, so a lost event would leave the probe
      // waiting.
      for (int revision = 1; revision <= 3; ++revision) app.emit("content-state", content_state(revision));
      resolver.resolve_json("null");
    });
    // Returns while the thread may still be emitting; the answer comes later through the thread's
    // own copy of the resolver. The thread copies the app handle as well, because the invocation
    // is only a reference that need not outlive this call.
    return true;
  };

  const auto exit = [&] {
    AppHandle handle = app->handle();
    handle.exit(0);  // held back by the run-event handler below
    // Code 3 is let through, so run() returns 3, and the recorded requests read 0 then 3. A
    // non-zero code also tells this exit from the one that was held back.
    handle.exit(3);
  };
  // Asks for a size below the minimum and waits for the size the window gets.
  const auto shrink = [&] {
    GtkWindow* window = app->gtk_window("main");
    // On the heap because the configure event arrives after this lambda has returned; on_shrunk
    // deletes it. The pair carries `exit` as the next step of the chain.
    auto* then = new std::pair<Observed*, std::function<void()>>(&seen, exit);
    // Connected before the resize so that its event cannot be missed.
    g_signal_connect(window, "configure-event", G_CALLBACK(&on_shrunk), then);
    // The window is 1300 x 850 at this point, so even when held at 920 x 620 its size really
    // changes. A request that changed nothing might bring no configure event, and the chain would
    // stop here.
    gtk_window_resize(window, 500, 300);
  };
  const auto screenshot = [&] {
    save_screenshot(app->web_view("main"), "window", [&](bool saved) {
      seen.screenshot = saved;
      // Shrinking comes after the image, which therefore shows the window at its configured size.
      shrink();
    });
  };

  setup.on_page_load = [&](Window&, PageLoadPhase phase) {
    // Only the first finished load starts the chain; another one must not run a second probe
    // alongside it.
    if (phase != PageLoadPhase::finished || probing) return;
    probing = true;
    WebKitWebView* view = app->web_view("main");
    // `view` is copied since it is a local of this handler, gone by the time the answer arrives.
    // The names taken by reference belong to the test body, which is still there throughout run().
    call_in_page(view, kProbe, [&, view](std::string result) {
      seen.probe = std::move(result);
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
      // Read as soon as the probe ends, after the page has asked for a drag following a finished
      // click. A grab here would mean that the view had begun a move with no button held.
      seen.pointer_grabbed =
          gdk_display_device_is_grabbed(display, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
      GtkWindow* window = app->gtk_window("main");
      // Size and position have to be read before the shrink step changes them.
      gtk_window_get_size(window, &seen.width, &seen.height);
      gtk_window_get_position(window, &seen.x, &seen.y);
      seen.decorated = gtk_window_get_decorated(window);
      // The pixbuf is borrowed from the window and must not be released here. Without an icon the
      // width stays 0 and the check fails.
      if (GdkPixbuf* icon = gtk_window_get_icon(window)) seen.icon_width = gdk_pixbuf_get_width(icon);
      // The second of the two close requests; the first was the page's own plugin:window|close at
      // the end of kProbe. If either were not held back, the window would be gone before the
      // remaining steps.
      gtk_window_close(window);  // the window system's close request
      call_in_page(view, kLeave, [&, view](std::string) {
        call_in_page(view, kStillHere, [&](std::string here) {
          seen.after_leave = std::move(here);
          screenshot();
        });
      });
    });
  };

  auto built = shell.build_webkit(std::move(setup));
  ASSERT_TRUE(built) << built.error();
  // Must come before run(): the handlers captured `app` by reference while it was still null, and
  // they use it without a check.
  app = built->get();
  auto code = app->run([&](const AppHandle& handle, RunEvent& event) {
    if (event.kind() == RunEventKind::exit_requested) {
      seen.exit_requests.push_back(event.exit_code());
      // Holds back code 0 and a request without a code; 3 passes. Were 0 let through, the run
      // would end with the wrong code.
      if (event.exit_code().value_or(0) == 0) event.prevent_exit();
    }
    if (event.kind() == RunEventKind::exit) {
      seen.exit_seen = true;
      // Sent at the last moment of the run. The page listens for this event and replies with
      // gui_test_ack, so a recorded 7 shows that page, events and commands still worked during the
      // final exit.
      handle.emit("maintenance-state", R"({"revision":7,"authenticated":false,"state":null})");
    }
  });
  // Comes ahead of the fatal checks below: a failing ASSERT returns from the test, and leaving
  // with the thread unjoined would end the whole process instead of reporting a failure.
  if (emitter.joinable()) emitter.join();

  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(seen.exit_requests, (std::vector<std::optional<int>>{0, 3}));
  EXPECT_TRUE(seen.exit_seen);
  EXPECT_EQ(seen.acknowledged, 7);

  auto probe = parse_json_strict(seen.probe);
  ASSERT_TRUE(probe) << seen.probe;
  EXPECT_EQ((*probe)["started"], "true") << "the hashed start-up script did not run";
  EXPECT_EQ((*probe)["afterCollections"], "0.1.7");
  EXPECT_EQ((*probe)["eval"], "EvalError");
  EXPECT_EQ((*probe)["injectedRan"], false);
  EXPECT_EQ((*probe)["clock"], parse_json_strict(R"({"enabled":false,"traceId":"","nativeMs":0.0})").value());
  EXPECT_EQ((*probe)["unknown"], "Command no_such_command not found");
  // The reply's `json` field is itself JSON text, hence the inner quotes. The three messages sent
  // are a bare number, an object whose cmd is a number, and an unfinished array; the channel
  // answers each of them with this value rather than rejecting the promise.
  const Json refused = {{"ok", false}, {"json", "\"invalid command message\""}};
  EXPECT_EQ((*probe)["malformed"], Json::array({refused, refused, refused}));
  // The frame's message was well formed, so only its origin can explain the refusal. Had the frame
  // had no channel, the probe would have said "no channel" and failed here.
  EXPECT_EQ((*probe)["fromFrame"], refused);
  EXPECT_EQ((*probe)["zelRoot"], "/tmp/zel");  // the front end's own call, answered by the dispatcher
  EXPECT_EQ((*probe)["downloadsShown"], true);
  EXPECT_EQ((*probe)["pickedFolder"], "/tmp/korvelin-gui-picked");  // normalised by the folder rules
  EXPECT_EQ((*probe)["pickedBy"], "by you, in this session");
  // Top, left, right and bottom gaps between the zones and the view, each 0 when a zone lies flush
  // with its edge; the last entry says that the corner zone has some width.
  EXPECT_EQ((*probe)["edges"], Json::array({0, 0, 0, 0, true}));
  EXPECT_EQ((*probe)["edgesWhenMaximized"], 0);
  EXPECT_EQ((*probe)["history"], Json::array({"Window test maps", "2.1", "/tmp/zel"}));
  // Fatal, because the next lines index the first request. Exactly one also means that a single
  // click opened the picker once.
  ASSERT_EQ(picker->requests().size(), 1u);
  EXPECT_EQ(picker->requests()[0].title, "Choose where to install waypoints.json");
  EXPECT_EQ(picker->requests()[0].window_label, "main");
  EXPECT_EQ((*probe)["events"], Json::array({1, 2, 3}));
  EXPECT_EQ((*probe)["connection"], "Connectionoff until you sign in");
  EXPECT_EQ((*probe)["setTitle"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ((*probe)["dialog"], "Command plugin:dialog|message not allowed by ACL");
  // A different text from the two above: the menu command is reported as not available, while the
  // others are refused by the access check.
  EXPECT_EQ((*probe)["menu"], "Command plugin:menu|new is not available in this launcher");
  // alert() returns undefined, which the probe turns into null because JSON.stringify would
  // otherwise drop the key.
  EXPECT_EQ((*probe)["alert"], nullptr);
  EXPECT_EQ((*probe)["confirm"], false);
  EXPECT_EQ((*probe)["version"], KORVELIN_BUILD_VERSION);
  EXPECT_EQ((*probe)["titleBar"], Json::array({nullptr, nullptr}));
  // Asked before any press, the drag is refused with a text. After the click the same command is
  // accepted and answers null, yet must start nothing, which the pointer check below confirms.
  EXPECT_EQ((*probe)["drag"], "no pointer press to drag the window from");
  EXPECT_EQ((*probe)["dragAfterClick"], nullptr);
  EXPECT_FALSE(seen.pointer_grabbed) << "a move drag began after the click had ended";
  EXPECT_EQ((*probe)["close"], nullptr);

  // Both close requests (title bar and window system) were held back.
  EXPECT_EQ(seen.close_requests, 2);
  // Address and start-up mark as kStillHere joins them: the file address was not loaded and the
  // document still carries its mark.
  EXPECT_EQ(seen.after_leave, "korvelin://app/index.html true");
  // 150 from the left and, on the next line, 75 from the top.
  EXPECT_EQ(seen.x, (1600 - 1300) / 2);  // centred on the 1600 x 1000 test screen
  EXPECT_EQ(seen.y, (1000 - 850) / 2);
  // Measured after the page had called minimize and toggle_maximize, so the window still has its
  // configured size at that point.
  EXPECT_EQ(seen.width, 1300);
  EXPECT_EQ(seen.height, 850);
  // The request was for 500 x 300; both sides are held at the minimum.
  EXPECT_EQ(seen.shrunk_width, 920);  // no smaller than the minimum size
  EXPECT_EQ(seen.shrunk_height, 620);
  EXPECT_FALSE(seen.decorated);
  EXPECT_EQ(seen.icon_width, 16);
  EXPECT_TRUE(seen.screenshot);
}

}  // namespace
}  // namespace korvelin::shell
