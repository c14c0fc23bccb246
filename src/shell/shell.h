#pragma once

// The window shell as the rest of the launcher sees it: an application with
// managed states, windows, hooks for its life cycle, an invoke handler for the
// front end's commands, and events sent to the front end. Two shells implement
// it: the WebKitGTK window shell and a headless shell (tests, helper mode).
//
// Threads: the shell's event loop runs on one thread (the main thread). Hooks,
// the invoke handler and the run-event handler are called there. Everything
// on `AppHandle` and `InvokeResolver` may be called from any thread; calls that
// touch the front end or the loop only enqueue work for the main thread and
// never wait for it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/event_sink.h"
#include "core/json.h"
#include "core/rgba_image.h"

namespace korvelin::shell {

// The window icon: raw RGBA pixels, row by row, 4 bytes per pixel.
using WindowIcon = RgbaImage;

// States registered with the application, looked up by their type. Filled
// while the application is configured, read-only once it is built.
class ManagedStates {
 public:
  // Registers `state` under its type. Answers false (and keeps the first) when
  // a state of that type is already managed.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    const std::type_index type(typeid(T));
    if (!states_.emplace(type, std::shared_ptr<void>(std::move(state))).second) return false;
    order_.push_back(type);
    return true;
  }

  // The state of type T, or null when none is managed.
  template <typename T>
  std::shared_ptr<T> get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  std::size_t size() const { return states_.size(); }
  // The types in the order they were registered.
  const std::vector<std::type_index>& registration_order() const { return order_; }

 private:
  std::map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

class Window;
class FolderPicker;

// What a shell implements behind `AppHandle`.
class AppCore {
 public:
  virtual ~AppCore() = default;

  virtual const ManagedStates& states() const = 0;
  // The components (plugins) the application was configured with, by type.
  virtual const ManagedStates& components() const = 0;

  // Sends the event with its JSON payload to every web view and listener of
  // the application. Any thread; only enqueues. Delivery keeps the order of
  // the calls.
  virtual void emit_all(std::string event, std::string payload_json) = 0;

  // Asks the event loop to end with `code`. Any thread; only enqueues. On the
  // main thread the run-event handler first sees an exit request carrying the
  // code, and may prevent it.
  virtual void request_exit(int code) = 0;

  // Runs `task` on the main thread. Any thread; only enqueues.
  virtual void run_on_main(std::function<void()> task) = 0;

  // The window with this label, or null. Main thread.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  // The default window icon of the application's context, if it has one.
  virtual std::optional<WindowIcon> default_window_icon() const = 0;

  // The native folder picker, or null when this application has none. Any thread.
  virtual std::shared_ptr<FolderPicker> folder_picker() const { return nullptr; }
};

// A cheap, copyable handle to the running application.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  explicit operator bool() const { return core_ != nullptr; }

  template <typename T>
  std::shared_ptr<T> state() const {
    return core_->states().template get<T>();
  }
  const ManagedStates& states() const { return core_->states(); }
  // The component of type T, or null when the application has none.
  template <typename T>
  std::shared_ptr<T> component() const {
    return core_->components().template get<T>();
  }
  void emit(std::string event, std::string payload_json) const {
    core_->emit_all(std::move(event), std::move(payload_json));
  }
  // Emits like emit() while the application lives, without keeping it
  // alive: for the states the application itself owns.
  EventSink event_sink() const {
    return [core = std::weak_ptr<AppCore>(core_)](std::string event, std::string payload_json) {
      if (auto live = core.lock()) live->emit_all(std::move(event), std::move(payload_json));
    };
  }
  void exit(int code) const { core_->request_exit(code); }
  void run_on_main(std::function<void()> task) const { core_->run_on_main(std::move(task)); }
  std::shared_ptr<Window> window(std::string_view label) const { return core_->window(label); }
  std::optional<WindowIcon> default_window_icon() const { return core_->default_window_icon(); }
  std::shared_ptr<FolderPicker> folder_picker() const { return core_->folder_picker(); }

  AppCore* core() const { return core_.get(); }

 private:
  std::shared_ptr<AppCore> core_;
};

// One window of the application with its web view. Main thread.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual AppHandle app() const = 0;
  virtual TextResult<void> set_icon(const WindowIcon& icon) = 0;
};

enum class WindowEventKind {
  close_requested,  // the user or the system asks to close the window
  destroyed,
  focused,
  other,
};

// One event of a window, handed to the window-event hook.
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }

  // Keeps the window open after a close request; fails for other events.
  TextResult<void> prevent_close() {
    if (kind_ != WindowEventKind::close_requested) return fail_text("only a close request can be prevented");
    close_prevented_ = true;
    return {};
  }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

enum class PageLoadPhase { started, finished };

enum class RunEventKind {
  ready,           // the loop is running; windows exist and setup has run
  exit_requested,  // something asked the loop to end; may be prevented
  exit,            // the loop is ending; last event
  other,
};

// One event of the event loop, handed to the run-event handler.
class RunEvent {
 public:
  explicit RunEvent(RunEventKind kind, std::optional<int> exit_code = std::nullopt)
      : kind_(kind), exit_code_(exit_code) {}
  RunEventKind kind() const { return kind_; }

  // The code of an exit request; absent when the request carries none (for
  // example the last window went away).
  std::optional<int> exit_code() const { return exit_code_; }

  // Keeps the loop running after an exit request; ignored for other events.
  void prevent_exit() {
    if (kind_ == RunEventKind::exit_requested) exit_prevented_ = true;
  }
  bool exit_prevented() const { return exit_prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> exit_code_;
  bool exit_prevented_ = false;
};

// The answer to one invocation: resolved or rejected, with a JSON text.
struct InvokeReply {
  bool ok = false;
  std::string json;
  bool operator==(const InvokeReply&) const = default;
};

// Answers one invocation exactly once. The first answer wins, later ones are
// ignored. Any thread: the shell delivers the answer on its main thread. A
// resolver dropped without an answer leaves the call unanswered.
class InvokeResolver {
 public:
  using Sink = std::function<void(InvokeReply)>;

  InvokeResolver() = default;
  explicit InvokeResolver(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Resolves with a JSON value written as compact text.
  void resolve_json(std::string json) { answer(InvokeReply{true, std::move(json)}); }
  // Rejects with a JSON value written as compact text (the error envelope).
  void reject_json(std::string json) { answer(InvokeReply{false, std::move(json)}); }
  // Rejects with a plain text, sent as a JSON string.
  void reject_text(std::string_view text) { reject_json(to_compact_json(Json(std::string(text)))); }

  bool answered() const { return state_ && state_->done.load(); }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };

  void answer(InvokeReply reply) {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(std::move(reply));
  }

  std::shared_ptr<State> state_;
};

// One call of a front-end command, as the shell delivers it.
struct Invocation {
  std::string command;
  Json payload = Json::object();  // the named arguments
  AppHandle app;
  std::string window_label;
  InvokeResolver resolver;
};

// The shell's own rejection of a command name that no handler took.
inline std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

using SetupHook = std::function<TextResult<void>(const AppHandle&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using PageLoadHook = std::function<void(Window&, PageLoadPhase)>;
// Answers true when it took the invocation (and will answer it), false when
// the command name is unknown; the shell then rejects the call with
// `command_not_found_text`. A handler that answers false leaves the resolver
// in the invocation untouched.
using InvokeHandler = std::function<bool(Invocation&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

// Everything the application is configured with before it is built.
struct ShellSetup {
  PageLoadHook on_page_load;
  bool dialog_component = false;   // native folder picker, message and confirm boxes
  ManagedStates components;        // components by type, such as the self-updater
  ManagedStates states;
  std::vector<SetupHook> setup;  // run in order once the windows exist
  WindowEventHook on_window_event;
  InvokeHandler invoke_handler;
};

// A built application, ready to run its event loop.
class ShellApp {
 public:
  virtual ~ShellApp() = default;
  virtual AppHandle handle() const = 0;
  // Runs the event loop on the calling thread until it ends; answers the exit
  // code of the exit that ended it. The handler may be empty. A failing setup
  // hook ends the loop before any other event is handled; its text is the
  // error (the run-event handler then sees no event).
  virtual TextResult<int> run(RunEventHandler on_run_event) = 0;
};

// A shell implementation: builds an application from its setup. The context
// (windows, icon, assets) is given to the implementation when it is made.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual TextResult<std::unique_ptr<ShellApp>> build(ShellSetup setup) = 0;
};

// Logs that the state named `type_name` is not managed and aborts: the
// launcher is wired wrongly and cannot go on.
[[noreturn]] void abort_unmanaged_state(std::string_view type_name);

// The managed state of type T, for code that cannot run without it.
template <typename T>
std::shared_ptr<T> managed_state_or_abort(const AppHandle& app, std::string_view type_name) {
  auto state = app.state<T>();
  if (!state) abort_unmanaged_state(type_name);
  return state;
}

}  // namespace korvelin::shell
