#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/webkit/webkit_shell.h"

namespace korvelin::testing {

// The start of a page script: waits for the page to have loaded and defines
// `until(check)`, a bounded wait (15 s) for a condition the page reaches on
// its own, and `out`, the object the script answers.
inline constexpr char kPageScriptPrelude[] = R"JS(
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
const until = async (check) => {
  for (let i = 0; i < 600; i++) {
    if (check()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  return false;
};
const out = {};
)JS";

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
// `setup.invoke_handler`.
std::string run_page_script(shell::WebKitShell& shell, shell::ShellSetup setup, const std::string& script,
                            const std::string& name);

}  // namespace korvelin::testing
