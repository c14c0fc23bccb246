#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/webkit/webkit_shell.h"

namespace korvelin::testing {

// The start of a page script: waits for the page to have loaded and defines
// `until(check)`, a bounded wait (15 s) for a condition the page reaches on
// its own, and `out`, the object the script answers. The wait keeps to real
// time when the page's timers follow a test clock (kPageClock).
inline constexpr char kPageScriptPrelude[] = R"JS(
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
const realTimeout = globalThis.pageClock?.realSetTimeout ?? setTimeout;
const until = async (check) => {
  for (let i = 0; i < 600; i++) {
    if (check()) return true;
    await new Promise((r) => realTimeout(r, 25));
  }
  return false;
};
const out = {};
)JS";

// A clock for the page's timers that moves only when the test script moves
// it, run before any script of the page: setTimeout, setInterval (and their
// clear functions) and Date.now follow it. `pageClock.advance(ms)` moves it on
// and runs, in order of time, every timer that falls due on the way;
// `pageClock.realSetTimeout` is the real one, for the test script's own waits.
// A delay that is not a number counts as 0, as in the browser.
extern const char kPageClock[];

// Calls an async function body in the page and hands its result as text
// ("script failed: ..." when the script throws or cannot run). Main thread.
void call_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done);

// Saves what the view shows as <name>.png in the artefact folder
// (KORVELIN_GUI_ARTIFACTS, else the temporary folder), then runs `then` with
// whether the file was written. Main thread.
void save_screenshot(WebKitWebView* view, const std::string& name, std::function<void(bool saved)> then);

// Builds the application of `setup` in `shell`, runs `script` (a body that
// starts with kPageScriptPrelude) in the window "main" once its page has
// loaded, saves a screenshot named `name`, ends the application and answers
// what the script returned, or why it could not run.
//
// The page may also call two test commands: "gui_test_screenshot" {name}
// saves a screenshot of what the window shows then, and
// "gui_test_window_size" {width, height} asks for that window size (the
// window keeps its minimum); both answer once done. Other commands go to
// `setup.invoke_handler`. A `start_script` runs in the page before any
// script of the page's own.
std::string run_page_script(shell::WebKitShell& shell, shell::ShellSetup setup, const std::string& script,
                            const std::string& name, const std::string& start_script = {});

}  // namespace korvelin::testing
