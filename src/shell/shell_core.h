#pragma once

// What both shells' application cores share: the setup they were built from,
// the run-event handler, and the one order of a window's close, the exit
// request and the final exit. A shell supplies its event loop (`post`), its
// windows and how its loop ends.
//
// The order, on the main thread:
//   close request -> window-event hook (may keep the window) -> destroyed ->
//   the window goes -> with the last one, an exit request without a code;
//   exit request -> run event `exit_requested` (may prevent it) -> run event
//   `exit` -> the shell delivers what was emitted and ends its loop.
// Once the exit has begun, later exit requests are ignored.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "shell/plugin_commands.h"
#include "shell/shell.h"

namespace korvelin::shell {

class ShellCore : public AppCore, public PluginHost {
 public:
  explicit ShellCore(ShellSetup setup) : setup_(std::move(setup)) {}

  const ManagedStates& states() const final { return setup_.states; }
  const ManagedStates& components() const final { return setup_.components; }
  void request_exit(int code) final { post_exit_request(code); }
  void run_on_main(std::function<void()> task) final { post(std::move(task)); }
  void request_window_close(const std::string& label) final { close_requested(label); }

  // An exit request, with or without a code, handled on the main thread.
  // Any thread; only enqueues.
  void post_exit_request(std::optional<int> code) {
    post([this, code] { exit_requested(code); });
  }

  // Runs `task` on the main thread, in the order posted. Any thread.
  virtual void post(std::function<void()> task) = 0;
  virtual AppHandle handle() = 0;

 protected:
  // Removes the window of this label (its hooks have let it go); answers
  // whether it was the last one.
  virtual bool remove_window(const std::string& label) = 0;
  // The exit goes ahead with `code`: deliver what was emitted so far and end
  // the loop.
  virtual void end_loop(int code) = 0;

  // Keeps the handler for the run events of this run.
  void use_run_event_handler(RunEventHandler handler) { on_run_event_ = std::move(handler); }
  // The setup hooks in order; the first failure stops them and is answered.
  TextResult<void> run_setup_hooks();
  void raise(RunEvent& event);
  // The loop is ending without an exit (a failed setup): no exit request is
  // handled any more.
  void stop_exit_requests() { exiting_ = true; }

  // A close request from the window system or the title bar. The hook may
  // keep the window; otherwise it goes, and with the last one the loop is
  // asked to end.
  void close_requested(const std::string& label);
  void exit_requested(std::optional<int> code);

  ShellSetup setup_;

 private:
  RunEventHandler on_run_event_;  // main thread
  bool exiting_ = false;          // main thread
};

}  // namespace korvelin::shell
