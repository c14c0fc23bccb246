/*
 * Drives a WebKitGTK window from a test by chaining asynchronous steps on the GTK main loop.
 * run_page_script starts the application; the first finished load sends the script through
 * call_in_page, its result is kept, and the callback of the closing screenshot ends the loop. Each
 * asynchronous call keeps its callback on the heap until its completion function has run it and
 * freed it.
 */
#include "gui/page_probe.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace korvelin::testing {

// Timers sit in a map in the order they were set, and `advance` runs the earliest due one until
// none is left by its end time. With an interval of 100 set at 0, advance(250) runs it at 100 and
// 200, leaves the clock at 250 and the next run due at 300. A timer is removed or moved on before
// its callback runs, so the callback can clear it, and one it sets runs in the same call if due in
// time. Intervals repeat after at least 1 ms, or a zero interval would never let `advance` finish.
const char kPageClock[] = R"JS(
(() => {
  const realSetTimeout = globalThis.setTimeout.bind(globalThis);
  const origin = Date.now();
  let now = 0;
  let serial = 0;
  const timers = new Map();
  const add = (callback, delay, args, repeat) => {
    const wait = Math.max(0, Number(delay) || 0);
    timers.set(++serial, { due: now + wait, callback, args, every: repeat ? Math.max(1, wait) : null });
    return serial;
  };
  const clear = (id) => { timers.delete(id); };
  globalThis.setTimeout = (callback, delay, ...args) => add(callback, delay, args, false);
  globalThis.setInterval = (callback, delay, ...args) => add(callback, delay, args, true);
  globalThis.clearTimeout = clear;
  globalThis.clearInterval = clear;
  Date.now = () => origin + now;
  // The timer due first by `end`, the one set first among equals.
  const next = (end) => {
    let found = null;
    for (const entry of timers) if (entry[1].due <= end && (found === null || entry[1].due < found[1].due)) found = entry;
    return found;
  };
  const advance = (ms) => {
    const end = now + ms;
    for (let entry = next(end); entry !== null; entry = next(end)) {
      const [id, timer] = entry;
      now = timer.due;
      if (timer.every === null) timers.delete(id);
      else timer.due += timer.every;
      try {
        if (typeof timer.callback === "function") timer.callback(...timer.args);
      } catch (error) {
        console.error("timer failed", error);
      }
    }
    now = end;
  };
  Object.defineProperty(globalThis, "pageClock", { value: Object.freeze({ advance, realSetTimeout }) });
})();
)JS";

void call_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done) {
  // The call returns before the script has finished, so the callback must outlive this function;
  // the completion function deletes it.
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* cb = static_cast<std::function<void(std::string)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value != nullptr) {
          // A string comes back unchanged, so a script that returns JSON.stringify(out) hands over
          // plain JSON text.
          char* s = jsc_value_to_string(value);
          text = s == nullptr ? "" : s;
          g_free(s);
          g_object_unref(value);
        } else {
          text = std::string("script failed: ") + (error != nullptr ? error->message : "?");
        }
        if (error != nullptr) g_error_free(error);
        (*cb)(text);
        delete cb;
      },
      callback);
}

void save_screenshot(WebKitWebView* view, const std::string& name, std::function<void(bool saved)> then) {
  struct Pending {
    std::string path;
    std::function<void(bool)> then;
  };
  const char* folder = std::getenv("KORVELIN_GUI_ARTIFACTS");
  const std::filesystem::path base = folder != nullptr ? folder : std::filesystem::temp_directory_path();
  std::error_code ignored;
  // A folder that cannot be created is not reported here; writing the picture then fails and
  // `then` gets false.
  std::filesystem::create_directories(base, ignored);
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        bool saved = false;
        if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
          saved = cairo_surface_write_to_png(surface, pending->path.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        // Runs on failure too: run_page_script exits the application from this callback and would
        // otherwise wait forever.
        pending->then(saved);
        delete pending;
      },
      new Pending{(base / (name + ".png")).string(), std::move(then)});
}

std::string run_page_script(shell::WebKitShell& shell, shell::ShellSetup setup, const std::string& script,
                            const std::string& name, const std::string& start_script) {
  // The handlers below capture this pointer by reference because they are made before the
  // application exists. It is set after the build and before the loop runs.
  shell::WebKitApp* app = nullptr;
  bool started = false;
  std::string answer;
  auto next = std::move(setup.invoke_handler);
  setup.invoke_handler = [&app, next](shell::Invocation& invocation) {
    if (invocation.command == "gui_test_screenshot") {
      // The resolver is copied into the callback because the answer comes after this handler has
      // returned. The page's `await` therefore goes on only once the picture was written or has
      // failed.
      save_screenshot(app->web_view(invocation.window_label), invocation.payload.value("name", std::string("unnamed")),
                      [resolver = invocation.resolver](bool saved) mutable {
                        resolver.resolve_json(saved ? "true" : "false");
                      });
      return true;
    }
    if (invocation.command == "gui_test_window_size") {
      // This only requests the size; the answer does not wait for the page to be laid out again,
      // so a script must check innerWidth and innerHeight itself.
      gtk_window_resize(app->gtk_window(invocation.window_label), invocation.payload.value("width", 920),
                        invocation.payload.value("height", 620));
      invocation.resolver.resolve_json("null");
      return true;
    }
    return next ? next(invocation) : false;
  };
  setup.on_page_load = [&](shell::Window&, shell::PageLoadPhase phase) {
    // A later load, such as a reload, must not start the script a second time.
    if (phase != shell::PageLoadPhase::finished || started) return;
    started = true;
    call_in_page(app->web_view("main"), script, [&](std::string result) {
      answer = std::move(result);
      save_screenshot(app->web_view("main"), name, [&](bool) { app->handle().exit(0); });
    });
  };
  if (!start_script.empty()) {
    // The windows exist when the setup hooks run, and the main loop, which
    // makes the page's document, has not run yet.
    setup.setup.push_back([&app, start_script](const shell::AppHandle&) -> TextResult<void> {
      WebKitUserScript* early = webkit_user_script_new(start_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      // The manager takes its own reference to the script, so the local one can be dropped right
      // after.
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(app->web_view("main")), early);
      webkit_user_script_unref(early);
      return {};
    });
  }
  auto built = shell.build_webkit(std::move(setup));
  if (!built) return "no window: " + built.error();
  app = built->get();
  auto code = app->run([](const shell::AppHandle&, shell::RunEvent&) {});
  // Only a failed run is reported; the exit code itself is not looked at. If the application ends
  // before the script does, the answer is empty.
  if (!code) return "run failed: " + code.error();
  return answer;
}

}  // namespace korvelin::testing
