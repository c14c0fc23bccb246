/*
 * Turns a generated context into GTK windows with web views and runs them until the application
 * exits. build_webkit() sets the environment, opens the display and moves the context into a
 * WebKitCore; run() then creates the web context, the windows and the folder picker, calls the
 * setup hooks and enters the GTK loop. A page's message goes from the signal handler through
 * handle_message() to the command gate, while events go the other way, posted to the main thread
 * and delivered to each view. On exit, end_loop() flushes the pending events before finish_exit()
 * destroys the windows and quits the loop. The window map belongs to the main thread; the picker
 * has its own mutex.
 */
#include "shell/webkit/webkit_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "shell/command_access.h"
#include "shell/shell_core.h"
#include "shell/webkit/asset_server.h"
#include "shell/webkit/event_delivery.h"
#include "shell/webkit/folder_picker.h"
#include "shell/webkit/page_bridge.h"
#include "shell/webkit/webkit_window.h"

namespace korvelin::shell {

namespace {

// WebKit's switch for its DMA-BUF renderer. With that renderer, the web
// context and the web process each open a GL display before the first page,
// even when the pages are drawn on the CPU; that is most of the time the web
// context takes to create, and loads the GL driver into both processes.
constexpr char kDmabufRendererSwitch[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

}  // namespace

// The application of the WebKit shell: its windows, the run of the GTK loop,
// and the wiring of the page bridge, the windows and the event delivery to
// the life cycle every shell shares.
class WebKitCore : public ShellCore, public std::enable_shared_from_this<WebKitCore> {
  mutable std::mutex picker_mutex_;
  std::shared_ptr<FolderPicker> picker_;  // set before the setup hooks run

 public:
  WebKitCore(GeneratedContext context, WebKitShellOptions options, ShellSetup setup,
             std::shared_ptr<FolderPicker> folder_picker)
      : ShellCore(std::move(setup)),
        picker_(std::move(folder_picker)),
        context_(std::move(context)),
        options_(options),
        server_(context_.assets, context_.config.security.csp, os_random_u64),
        gate_(context_.permissions,
              AppInfo{context_.package_info.name, context_.config.version, context_.config.identifier}) {
    context_.assets.setup();
  }

  ~WebKitCore() override { teardown(); }

  // The walk over windows_ happens inside the posted task, since the map may be touched on the
  // main thread alone and an emit may come from elsewhere. The text is moved into the task, so it
  // does not depend on the caller's strings. A window whose view is already gone is passed over.
  void emit_all(std::string event, std::string payload_json) override {
    post([this, event = std::move(event), payload = std::move(payload_json)] {
      for (auto& [label, window] : windows_) {
        if (WebKitWebView* view = window->view()) delivery_.deliver(weak_from_this(), view, event, payload);
      }
    });
  }

  std::shared_ptr<Window> window(std::string_view label) override { return find(std::string(label)); }

  std::optional<WindowIcon> default_window_icon() const override { return context_.default_window_icon; }

  std::shared_ptr<FolderPicker> folder_picker() const override {
    std::lock_guard lock(picker_mutex_);
    return picker_;
  }

  AppHandle handle() override { return AppHandle(shared_from_this()); }

  // The delivery gets a weak reference with each task, so this call hands it no ownership of the
  // core.
  void post(std::function<void()> task) override { delivery_.post(weak_from_this(), std::move(task)); }

  std::shared_ptr<WebKitWindow> find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  // Works once per core: ran_ is set before anything can fail, so a run that failed cannot be
  // repeated either. The order matters: windows need the web context, and the setup hooks may look
  // up both the windows and the folder picker. A failure in a window or a hook takes down the
  // windows already made and is returned as text; otherwise the result is the exit code.
  TextResult<int> run(RunEventHandler handler) {
    if (ran_) return fail_text("the application has already run");
    ran_ = true;
    use_run_event_handler(std::move(handler));
    web_context_ = create_app_web_context(server_);
    for (const WindowConfig& config : context_.config.windows) {
      if (!config.create) continue;
      if (auto status = create_window(config); !status) {
        teardown();
        return std::unexpected(status.error());
      }
    }
    install_folder_picker();
    if (auto status = run_setup_hooks(); !status) {
      teardown();
      return std::unexpected(status.error());
    }
    post([this] {
      RunEvent ready(RunEventKind::ready);
      raise(ready);
    });
    running_ = true;
    gtk_main();
    running_ = false;
    return exit_code_;
  }

  // The picker the options give (tests), else the GTK dialog when the
  // application asked for the dialog component.
  void install_folder_picker() {
    std::shared_ptr<FolderPicker> picker = folder_picker();
    if (!picker && setup_.dialog_component) {
      // The core owns the picker, so a shared pointer to the core in these hooks would form a
      // cycle and neither would be freed. Once the core is gone, a task is dropped and a window
      // lookup gives null.
      std::weak_ptr<WebKitCore> weak = weak_from_this();
      picker = make_gtk_folder_picker(GtkFolderPickerHooks{
          [weak](std::function<void()> task) {
            if (auto core = weak.lock()) core->post(std::move(task));
          },
          [weak](const std::string& label) -> GtkWindow* {
            auto core = weak.lock();
            auto window = core ? core->find(label) : nullptr;
            return window ? window->gtk_window() : nullptr;
          }});
    }
    // Taken only after folder_picker() has returned, because that method locks the same mutex and
    // std::mutex is not recursive.
    std::lock_guard lock(picker_mutex_);
    picker_ = std::move(picker);
  }

  // Reached from a failed run, from ~WebKitApp and from the destructor, so it must bear being
  // repeated: a second pass finds an empty map and no web context. The windows move to a local map
  // first, so that a lookup made while widgets are being destroyed finds nothing and cannot
  // disturb the loop. The web context is released after the views made from it.
  void teardown() {
    delivery_.clear();
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) window->destroy_widgets();
    web_context_.reset();
  }

  TextResult<void> minimize_window(const std::string& label) override {
    return with_window(label, &WebKitWindow::minimize);
  }

  TextResult<void> toggle_maximize_window(const std::string& label) override {
    return with_window(label, &WebKitWindow::toggle_maximize);
  }

  TextResult<bool> window_is_maximized(const std::string& label) override {
    auto window = find(label);
    if (!window) return fail_text("the window is gone");
    return window->is_maximized();
  }

  TextResult<void> start_window_drag(const std::string& label) override {
    return with_window(label, &WebKitWindow::start_move_drag);
  }

  TextResult<void> start_window_resize_drag(const std::string& label, ResizeEdge edge) override {
    auto window = find(label);
    if (!window) return fail_text("the window is gone");
    return window->start_resize_drag(edge);
  }

 private:
  // Looks the window up by label and calls the given member on it; the shared pointer from find()
  // keeps the window alive during the call. It fits commands without arguments or a result; the
  // others do their own lookup.
  TextResult<void> with_window(const std::string& label, TextResult<void> (WebKitWindow::*command)()) {
    auto window = find(label);
    if (!window) return fail_text("the window is gone");
    return ((*window).*command)();
  }

  // The view must exist before its signals are connected, and the GTK window before delete-event
  // is. The handlers get the raw window pointer as data, which is also what destroy_widgets()
  // disconnects by, so both must stay the same pointer. The window enters the map before its page
  // starts to load, so that a lookup by label already finds it when the page's first signals
  // arrive.
  TextResult<void> create_window(const WindowConfig& config) {
    auto window = std::make_shared<WebKitWindow>(config.label, weak_from_this());
    KORVELIN_TRY(create_web_view(*window, web_context_.get(), config, options_));
    WebKitWebView* view = window->view();
    g_signal_connect(webkit_web_view_get_user_content_manager(view), "script-message-with-reply-received::korvelin",
                     G_CALLBACK(&on_script_message), window.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), window.get());
    window->build_window(config, options_.background_rgb);
    g_signal_connect(window->gtk_window(), "delete-event", G_CALLBACK(&on_delete_event), window.get());

    windows_.emplace(config.label, window);
    webkit_web_view_load_uri(view, app_uri(config.url).c_str());
    if (config.visible) window->show(config.focus);
    return {};
  }

  // Tasks from the command reach the main thread through a weak reference, so one that finishes
  // after the core has gone is dropped. Without a readable command nothing is routed.
  void handle_message(WebKitWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    std::weak_ptr<WebKitCore> weak = weak_from_this();
    auto command = read_page_command(window, value, reply, [weak](std::function<void()> task) {
      if (auto core = weak.lock()) core->post(std::move(task));
    });
    if (!command) return;
    command->invocation.app = handle();
    gate_.route(*this, command->source, command->invocation, setup_.invoke_handler);
  }

  // The shared pointer is fetched before the erase and keeps the window alive until its widgets
  // are destroyed. Returns true when no window is left; an unknown label changes nothing.
  bool remove_window(const std::string& label) override {
    auto window = find(label);
    windows_.erase(label);
    if (window) window->destroy_widgets();
    return windows_.empty();
  }

  // What the exit handler emitted still goes to the pages before they go.
  void end_loop(int code) override {
    exit_code_ = code;
    delivery_.flush(weak_from_this(), [this] { finish_exit(); });
  }

  // Runs its work once, even when several exits are flushed. With end_loop(0) followed by
  // end_loop(3) before the loop has ended, the windows are destroyed once and run() returns 3, the
  // last code stored.
  void finish_exit() {
    if (finished_) return;
    finished_ = true;
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) window->destroy_widgets();
    if (running_) gtk_main_quit();
  }

  // Null when the window's weak reference has expired, so callers test the result before use.
  static WebKitCore* core_of(gpointer data) {
    auto core = static_cast<WebKitWindow*>(data)->core();
    // The core owns the window, so it outlives this call; only this core
    // makes windows of this kind.
    return static_cast<WebKitCore*>(core.get());
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    if (WebKitCore* core = core_of(data)) core->handle_message(*static_cast<WebKitWindow*>(data), value, reply);
    // TRUE tells WebKit that the message is handled, which also allows the reply to be sent later.
    return TRUE;
  }

  // Only the start and the end of a load are passed on; redirects and commits are ignored. WebKit
  // reports the finished phase after a failed load too, so it does not prove that the page
  // arrived.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    WebKitCore* core = core_of(data);
    if (core == nullptr || !core->setup_.on_page_load) return;
    if (load == WEBKIT_LOAD_STARTED) core->setup_.on_page_load(*static_cast<WebKitWindow*>(data), PageLoadPhase::started);
    if (load == WEBKIT_LOAD_FINISHED) {
      core->setup_.on_page_load(*static_cast<WebKitWindow*>(data), PageLoadPhase::finished);
    }
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    // Always handled here: the window goes only through close_requested.
    if (WebKitCore* core = core_of(data)) core->close_requested(static_cast<WebKitWindow*>(data)->label());
    // TRUE stops GTK's default handler, which would destroy the window at once.
    return TRUE;
  }

  // Must stay declared before server_ and gate_: members are initialised in declaration order, and
  // both are built from this one.
  GeneratedContext context_;
  WebKitShellOptions options_;
  AssetServer server_;
  CommandGate gate_;  // main thread
  GObjectRef<WebKitWebContext> web_context_;
  std::map<std::string, std::shared_ptr<WebKitWindow>> windows_;  // main thread
  EventDelivery delivery_;

  bool ran_ = false;
  bool running_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
};

WebKitApp::WebKitApp(std::shared_ptr<WebKitCore> core) : core_(std::move(core)) {}

// Takes the windows down now instead of waiting for the core's destructor, which runs only when
// its last shared owner lets go.
WebKitApp::~WebKitApp() { core_->teardown(); }

AppHandle WebKitApp::handle() const { return core_->handle(); }

TextResult<int> WebKitApp::run(RunEventHandler on_run_event) {
  return core_->run(std::move(on_run_event));
}

WebKitWebView* WebKitApp::web_view(const std::string& label) const {
  auto window = core_->find(label);
  return window ? window->view() : nullptr;
}

GtkWindow* WebKitApp::gtk_window(const std::string& label) const {
  auto window = core_->find(label);
  return window ? window->gtk_window() : nullptr;
}

WebKitShell::WebKitShell(GeneratedContext context, WebKitShellOptions options)
    : context_(std::move(context)), options_(options) {}

// Each context builds one application. The context is given up only after the display has opened,
// so a call that failed there can be tried again.
TextResult<std::unique_ptr<WebKitApp>> WebKitShell::build_webkit(ShellSetup setup) {
  if (!context_) return fail_text("the application was already built from this context");
  // Without hardware acceleration the pages go to the window through shared
  // memory, which needs no GL display. Set before the window system starts
  // its threads; the web processes inherit it. A user's own choice stays.
  if (!options_.hardware_acceleration) ::setenv(kDmabufRendererSwitch, "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return fail_text("cannot open the display");
  auto core = std::make_shared<WebKitCore>(std::move(*context_), options_, std::move(setup), folder_picker_);
  // A moved-from optional still holds a value; without the reset, the check at the top would let a
  // second build through.
  context_.reset();
  return std::make_unique<WebKitApp>(std::move(core));
}

TextResult<std::unique_ptr<ShellApp>> WebKitShell::build(ShellSetup setup) {
  return std::unique_ptr<ShellApp>(KORVELIN_TRY(build_webkit(std::move(setup))));
}

}  // namespace korvelin::shell
