#pragma once

// One launcher window over a given API state, as the launcher's setup wires
// it, with a page script run in it once it has loaded.

#include <functional>
#include <memory>
#include <string>

#include "api/state/api_state.h"
#include "shell/folder_picker.h"
#include "shell/shell.h"

namespace korvelin::testing {

// Page helpers for the scripts of the window tests: kPageScriptPrelude, `ipc`
// (the page's own module), `shot(name)` for a screenshot of the window as it
// is, `shots(name)` for one at the minimum size (name-920x620) and one with
// the window filling the screen (name-full), and `frames()` for the page to
// have drawn what it changed.
extern const std::string kWindowPrelude;

// `script` after signing in as alice through the form; `out.signedIn` says
// whether the session screen came.
std::string after_signing_in_as_alice(const std::string& script);

enum class EventStream { off, on };

struct LauncherWindowOptions {
  EventStream stream = EventStream::off;
  // The folder picker the window's Choose folder opens; the shell's GTK
  // picker when none.
  std::shared_ptr<shell::FolderPicker> picker{};
  // The page forgets the download folder an earlier window remembered (the
  // window tests of one run share the web view's storage) unless asked to
  // keep it, as a restart does.
  bool keep_remembered_folder = false;
  // Test commands of the page ("gui_test_..."); answer false for others.
  std::function<bool(shell::Invocation&)> test_commands{};
  // The page's timers follow kPageClock (`pageClock.advance(ms)`).
  bool page_clock = false;
};

class SignInWorld;

// The test command "gui_test_requests" {path}: how many requests for `path`
// the double of `world` has received so far.
std::function<bool(shell::Invocation&)> request_count_command(const SignInWorld& world);

// Runs one launcher window over `state`, runs `script` (after kWindowPrelude)
// in its page once it has loaded, saves a screenshot named
// `name`, closes the application and answers what the script returned. With
// the event stream on, the setup starts it as the launcher's setup hook
// does, and it is aborted when the window has closed.
std::string run_window(std::shared_ptr<ApiState> state, const std::string& script, const std::string& name,
                       LauncherWindowOptions options = {});

}  // namespace korvelin::testing
