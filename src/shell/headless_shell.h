#pragma once

// A shell without a window system: windows are records, events to the front
// end are collected, invocations come from the driver (a test, or nothing at
// all in helper mode). The event loop is a queue served on the thread that
// runs it, so it behaves like the window shell's main thread.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "shell/folder_picker.h"
#include "shell/command_access.h"
#include "shell/plugin_commands.h"
#include "shell/shell.h"

namespace korvelin::shell {

struct HeadlessConfig {
  std::vector<std::string> window_labels;  // created when the loop starts
  std::optional<WindowIcon> default_icon;
  // None: every folder dialog counts as dismissed.
  std::shared_ptr<FolderPicker> folder_picker{};
};

// What the shell checks and answers itself of the pages' commands.
struct HeadlessCommands {
  CommandAuthority authority;  // empty: no plugin command is allowed
  AppInfo app;
};

// What the title bar's commands did to a window.
struct HeadlessWindowState {
  bool minimized = false;
  bool maximized = false;
  bool operator==(const HeadlessWindowState&) const = default;
};

struct EmittedEvent {
  std::string event;
  std::string payload_json;
  bool operator==(const EmittedEvent&) const = default;
};

class HeadlessCore;

class HeadlessApp : public ShellApp {
 public:
  explicit HeadlessApp(std::shared_ptr<HeadlessCore> core);
  ~HeadlessApp() override;

  AppHandle handle() const override;
  TextResult<int> run(RunEventHandler on_run_event) override;

  // Step-by-step driving for tests, from the thread that plays the main
  // thread: `start` creates the windows and runs the setup hooks; `pump`
  // serves everything queued so far and answers false once the loop ended.
  TextResult<void> start(RunEventHandler on_run_event);
  bool pump();
  bool ended() const;
  std::optional<int> exit_code() const;

  // The driver's side; any thread. Each only enqueues for the loop. `invoke`
  // calls from the launcher's own page in the window of that label.
  std::future<InvokeReply> invoke(std::string window_label, std::string command, Json payload);
  std::future<InvokeReply> invoke_from(InvocationSource source, std::string command, Json payload);
  void request_close(std::string window_label);
  // An exit request from outside, with or without a code.
  void request_exit(std::optional<int> code);

  // What the application did.
  std::vector<EmittedEvent> emitted() const;
  std::vector<std::string> window_labels() const;
  std::optional<WindowIcon> window_icon(const std::string& label) const;
  std::optional<HeadlessWindowState> window_state(const std::string& label) const;
  // Makes the next icon change of every window fail with this text.
  void fail_set_icon(std::string text);

 private:
  std::shared_ptr<HeadlessCore> core_;
};

class HeadlessShell : public Shell {
 public:
  explicit HeadlessShell(HeadlessConfig config, HeadlessCommands commands = {})
      : config_(std::move(config)), commands_(std::move(commands)) {}
  TextResult<std::unique_ptr<ShellApp>> build(ShellSetup setup) override;

  // The same, answering the concrete type for drivers.
  std::unique_ptr<HeadlessApp> build_headless(ShellSetup setup);

 private:
  HeadlessConfig config_;
  HeadlessCommands commands_;
};

}  // namespace korvelin::shell
