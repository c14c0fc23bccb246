#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace korvelin::testing {

// Calls an async function body in the page and hands its result as text
// ("script failed: ..." when the script throws or cannot run). Main thread.
void call_in_page(WebKitWebView* view, const std::string& body, std::function<void(std::string)> done);

// Saves what the view shows as <name>.png in the artefact folder
// (KORVELIN_GUI_ARTIFACTS, else the temporary folder), then runs `then` with
// whether the file was written. Main thread.
void save_screenshot(WebKitWebView* view, const std::string& name, std::function<void(bool saved)> then);

}  // namespace korvelin::testing
