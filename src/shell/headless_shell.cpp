#include "shell/headless_shell.h"

#include "shell/shell_core.h"

#include <algorithm>
#include <functional>

namespace korvelin::shell {

namespace {

// The page that `HeadlessApp::invoke` calls from: one of the launcher's own.
constexpr char kOwnPage[] = "korvelin://app/index.html";

}  // namespace

class HeadlessWindow : public Window {
 public:
  HeadlessWindow(std::string label, std::weak_ptr<HeadlessCore> core) : label_(std::move(label)), core_(std::move(core)) {}
  std::string label() const override { return label_; }
  AppHandle app() const override;
  TextResult<void> set_icon(const WindowIcon& icon) override;

 private:
  std::string label_;
  std::weak_ptr<HeadlessCore> core_;
};

class HeadlessCore : public ShellCore, public std::enable_shared_from_this<HeadlessCore> {
 public:
  HeadlessCore(HeadlessConfig config, HeadlessCommands commands, ShellSetup setup)
      : ShellCore(std::move(setup)),
        config_(std::move(config)),
        gate_(std::move(commands.authority), std::move(commands.app)) {
    picker_ = config_.folder_picker ? config_.folder_picker : std::make_shared<DismissingFolderPicker>();
  }

  void emit_all(std::string event, std::string payload_json) override {
    post([this, event = std::move(event), payload = std::move(payload_json)]() mutable {
      std::lock_guard lock(mutex_);
      emitted_.push_back(EmittedEvent{std::move(event), std::move(payload)});
    });
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::optional<WindowIcon> default_window_icon() const override { return config_.default_icon; }
  std::shared_ptr<FolderPicker> folder_picker() const override { return picker_; }
  std::shared_ptr<FolderPicker> picker_;  // set once, in the constructor

  AppHandle handle() override { return AppHandle(shared_from_this()); }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_all();
  }

  TextResult<void> start(RunEventHandler handler) {
    use_run_event_handler(std::move(handler));
    for (const auto& label : config_.window_labels) {
      auto window = std::make_shared<HeadlessWindow>(label, weak_from_this());
      std::lock_guard lock(mutex_);
      windows_.emplace(label, std::move(window));
    }
    if (auto status = run_setup_hooks(); !status) {
      end(1);
      return status;
    }
    for (const auto& label : config_.window_labels) {
      if (!setup_.on_page_load) break;
      if (auto w = window(label)) {
        setup_.on_page_load(*w, PageLoadPhase::started);
        setup_.on_page_load(*w, PageLoadPhase::finished);
      }
    }
    RunEvent ready(RunEventKind::ready);
    raise(ready);
    return {};
  }

  // Serves what is queued; with `block`, waits for work until the loop ends.
  bool pump(bool block) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (ended_) return false;
        if (queue_.empty()) {
          if (!block) return true;
          cv_.wait(lock, [&] { return ended_ || !queue_.empty(); });
          if (ended_) return false;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  void invoke(InvocationSource source, std::string command, Json payload,
              std::shared_ptr<std::promise<InvokeReply>> promise) {
    post([this, source = std::move(source), command = std::move(command), payload = std::move(payload),
          promise]() mutable {
      Invocation inv;
      inv.command = std::move(command);
      inv.payload = std::move(payload);
      inv.app = handle();
      inv.window_label = source.window_label;
      inv.resolver = InvokeResolver([promise](InvokeReply reply) { promise->set_value(std::move(reply)); });
      gate_.route(*this, source, inv, setup_.invoke_handler);
    });
  }

  void request_close(std::string label) {
    post([this, label = std::move(label)] { close_requested(label); });
  }

  TextResult<void> minimize_window(const std::string& label) override {
    return change_window(label, [](HeadlessWindowState& state) { state.minimized = true; });
  }

  TextResult<void> toggle_maximize_window(const std::string& label) override {
    return change_window(label, [](HeadlessWindowState& state) { state.maximized = !state.maximized; });
  }

  // There is no pointer here to move or resize a window with.
  TextResult<void> start_window_drag(const std::string&) override {
    return fail_text("no pointer press to drag the window from");
  }
  TextResult<void> start_window_resize_drag(const std::string&, ResizeEdge) override {
    return fail_text("no pointer press to resize the window from");
  }

  TextResult<bool> window_is_maximized(const std::string& label) override {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return fail_text("the window is gone");
    return window_states_[label].maximized;
  }

  TextResult<void> change_window(const std::string& label, const std::function<void(HeadlessWindowState&)>& change) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label)) return fail_text("the window is gone");
    change(window_states_[label]);
    return {};
  }

  bool remove_window(const std::string& label) override {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    window_states_.erase(label);
    return windows_.empty();
  }

  TextResult<void> set_icon(const std::string& label, const WindowIcon& icon) {
    std::lock_guard lock(mutex_);
    if (icon_failure_) return fail_text(*std::exchange(icon_failure_, std::nullopt));
    icons_[label] = icon;
    return {};
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::map<std::string, WindowIcon> icons_;
  std::map<std::string, HeadlessWindowState> window_states_;
  std::optional<std::string> icon_failure_;
  std::vector<EmittedEvent> emitted_;
  bool ended_ = false;
  std::optional<int> exit_code_;

 private:
  void end_loop(int code) override {
    // Events emitted during the final exit still reach the front end.
    pump(false);
    end(code);
  }

  void end(int code) {
    stop_exit_requests();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      exit_code_ = code;
      windows_.clear();
    }
    cv_.notify_all();
  }

  HeadlessConfig config_;
  CommandGate gate_;  // loop thread
};

AppHandle HeadlessWindow::app() const {
  auto core = core_.lock();
  return core ? core->handle() : AppHandle();
}

TextResult<void> HeadlessWindow::set_icon(const WindowIcon& icon) {
  auto core = core_.lock();
  if (!core) return fail_text("the application is gone");
  return core->set_icon(label_, icon);
}

HeadlessApp::HeadlessApp(std::shared_ptr<HeadlessCore> core) : core_(std::move(core)) {}

HeadlessApp::~HeadlessApp() {
  // Break the cycle between the core and what its queued tasks hold.
  std::lock_guard lock(core_->mutex_);
  core_->queue_.clear();
  core_->windows_.clear();
}

AppHandle HeadlessApp::handle() const { return core_->handle(); }

TextResult<int> HeadlessApp::run(RunEventHandler on_run_event) {
  KORVELIN_TRY(start(std::move(on_run_event)));
  core_->pump(true);
  return exit_code().value_or(0);
}

TextResult<void> HeadlessApp::start(RunEventHandler on_run_event) { return core_->start(std::move(on_run_event)); }

bool HeadlessApp::pump() { return core_->pump(false); }

bool HeadlessApp::ended() const {
  std::lock_guard lock(core_->mutex_);
  return core_->ended_;
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(core_->mutex_);
  return core_->exit_code_;
}

std::future<InvokeReply> HeadlessApp::invoke(std::string window_label, std::string command, Json payload) {
  InvocationSource source{window_label, window_label, OriginKind::local, kOwnPage};
  return invoke_from(std::move(source), std::move(command), std::move(payload));
}

std::future<InvokeReply> HeadlessApp::invoke_from(InvocationSource source, std::string command, Json payload) {
  auto promise = std::make_shared<std::promise<InvokeReply>>();
  auto future = promise->get_future();
  core_->invoke(std::move(source), std::move(command), std::move(payload), std::move(promise));
  return future;
}

void HeadlessApp::request_close(std::string window_label) { core_->request_close(std::move(window_label)); }

void HeadlessApp::request_exit(std::optional<int> code) { core_->post_exit_request(code); }

std::vector<EmittedEvent> HeadlessApp::emitted() const {
  std::lock_guard lock(core_->mutex_);
  return core_->emitted_;
}

std::vector<std::string> HeadlessApp::window_labels() const {
  std::lock_guard lock(core_->mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : core_->windows_) labels.push_back(label);
  return labels;
}

std::optional<WindowIcon> HeadlessApp::window_icon(const std::string& label) const {
  std::lock_guard lock(core_->mutex_);
  auto it = core_->icons_.find(label);
  if (it == core_->icons_.end()) return std::nullopt;
  return it->second;
}

std::optional<HeadlessWindowState> HeadlessApp::window_state(const std::string& label) const {
  std::lock_guard lock(core_->mutex_);
  if (!core_->windows_.contains(label)) return std::nullopt;
  auto it = core_->window_states_.find(label);
  return it == core_->window_states_.end() ? HeadlessWindowState{} : it->second;
}

void HeadlessApp::fail_set_icon(std::string text) {
  std::lock_guard lock(core_->mutex_);
  core_->icon_failure_ = std::move(text);
}

std::unique_ptr<HeadlessApp> HeadlessShell::build_headless(ShellSetup setup) {
  return std::make_unique<HeadlessApp>(std::make_shared<HeadlessCore>(config_, commands_, std::move(setup)));
}

TextResult<std::unique_ptr<ShellApp>> HeadlessShell::build(ShellSetup setup) {
  return std::unique_ptr<ShellApp>(build_headless(std::move(setup)));
}

}  // namespace korvelin::shell
