#include "shell/webkit/webkit_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "core/log.h"
#include "shell/command_access.h"
#include "shell/plugin_commands.h"
#include "shell/webkit/asset_server.h"
#include "shell/webkit/folder_picker.h"
#include "shell/webkit/reply_text.h"
#include "shell/window_geometry.h"

namespace korvelin::shell {

namespace {

// The page side reaches the native side through this message handler:
// window.webkit.messageHandlers.korvelin.postMessage(text) answers a promise.
constexpr char kMessageHandler[] = "korvelin";

// Native to page: the front end's receiver, called with the event name and
// its JSON payload as two string arguments, never spliced into the source.
constexpr char kDeliverEvent[] =
    "const receive = globalThis.__korvelinReceive;"
    "if (typeof receive === 'function') receive(event, payload);";

// How long the final exit waits for the last events to reach the pages.
constexpr guint kExitFlushLimitMs = 2000;

// WebKit's switch for its DMA-BUF renderer. With that renderer, the web
// context and the web process each open a GL display before the first page,
// even when the pages are drawn on the CPU; that is most of the time the web
// context takes to create, and loads the GL driver into both processes.
constexpr char kDmabufRendererSwitch[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

std::string app_uri(std::string_view page) {
  std::string uri = std::string(kAppOrigin) + "/";
  uri += page;
  return uri;
}

bool is_app_uri(std::string_view uri) {
  const std::string origin(kAppOrigin);
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A reply to one script message, kept until the answer is ready. The GObject
// references are dropped on the main thread whichever thread lets go.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto* refs = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context);
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* p = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
          webkit_script_message_reply_unref(p->first);
          g_object_unref(p->second);
          delete p;
          return G_SOURCE_REMOVE;
        },
        refs);
  }

  // Main thread only. The page gets {ok, json} and parses json itself. The
  // text comes as ASCII wherever that is the smaller form (see
  // `escape_non_ascii_json`) and goes in as counted bytes: the web view then
  // copies it once into a one-byte string, where UTF-8 with other characters
  // is converted to a two-byte string (and a C string would be measured and
  // widened first). The bytes stay owned by the answer's string until the web
  // view lets go of them.
  void send(InvokeReply answer) {
    auto* text = new std::string(std::move(answer.json));
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer held) { delete static_cast<std::string*>(held); }, text);
    JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
    JSCValue* ok = jsc_value_new_boolean(context, answer.ok);
    JSCValue* json = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    jsc_value_object_set_property(value, "ok", ok);
    jsc_value_object_set_property(value, "json", json);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(json);
    g_object_unref(ok);
    g_object_unref(value);
  }
};

// The work area of the monitor a new window opens on: the primary monitor,
// else the first one; nothing when the display reports no monitor.
std::optional<PixelRect> new_window_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return PixelRect{area.x, area.y, area.width, area.height};
}

PixelSize pixel_size(const LogicalSize& size) {
  return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

// The window and its view take the page's background before anything is drawn.
void set_background(GtkWidget* window, WebKitWebView* view, uint32_t rgb) {
  const GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", static_cast<unsigned>(rgb & 0xffffff));
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

}  // namespace

class WebKitWindow : public Window {
 public:
  WebKitWindow(std::string label, std::weak_ptr<WebKitCore> core) : label_(std::move(label)), core_(std::move(core)) {}
  ~WebKitWindow() override { destroy_widgets(); }

  std::string label() const override { return label_; }
  AppHandle app() const override;
  ShellStatus set_icon(const WindowIcon& icon) override {
    if (window_ == nullptr) return shell_error("the window is gone");
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
      return shell_error("the window icon is not RGBA of its size");
    }
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    return {};
  }

  void destroy_widgets() {
    if (window_ == nullptr) return;
    GtkWidget* window = std::exchange(window_, nullptr);
    // Nothing of this window may call back once it is gone.
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window, this);
    view_ = nullptr;
    content_ = nullptr;
    gtk_widget_destroy(window);
  }

  std::string label_;
  std::weak_ptr<WebKitCore> core_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // owned by the view

  // The last pointer press in the view, which a move drag starts from. A
  // drag begun after the press was let go would leave the window stuck to the
  // pointer, so the release marks it, and so does the drag itself.
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
    bool held = true;
  };
  std::optional<Press> last_press_;
};

class WebKitCore : public AppCore, public PluginHost, public std::enable_shared_from_this<WebKitCore> {
  mutable std::mutex picker_mutex_;
  std::shared_ptr<FolderPicker> picker_;  // set before the setup hooks run

 public:
  WebKitCore(GeneratedContext context, WebKitShellOptions options, ShellSetup setup,
             std::shared_ptr<FolderPicker> folder_picker)
      : picker_(std::move(folder_picker)),
        context_(std::move(context)),
        options_(options),
        setup_(std::move(setup)),
        server_(context_.assets, context_.config.security.csp, os_random_u64),
        gate_(context_.permissions,
              AppInfo{context_.package_info.name, context_.config.version, context_.config.identifier}) {
    context_.assets.setup();
  }

  ~WebKitCore() override { teardown(); }

  const ManagedStates& states() const override { return setup_.states; }
  const ManagedStates& components() const override { return setup_.components; }

  void emit_all(std::string event, std::string payload_json) override {
    post([this, event = std::move(event), payload = std::move(payload_json)] { deliver(event, payload); });
  }

  void request_exit(int code) override {
    post([this, code] { handle_exit_request(code); });
  }

  void run_on_main(std::function<void()> task) override { post(std::move(task)); }

  std::shared_ptr<Window> window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  std::optional<WindowIcon> default_window_icon() const override { return context_.default_window_icon; }

  std::shared_ptr<FolderPicker> folder_picker() const override {
    std::lock_guard lock(picker_mutex_);
    return picker_;
  }

  AppHandle handle() { return AppHandle(shared_from_this()); }

  std::shared_ptr<WebKitWindow> find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
  }

  std::expected<int, std::string> run(RunEventHandler handler) {
    if (ran_) return std::unexpected(std::string("the application has already run"));
    ran_ = true;
    on_run_event_ = std::move(handler);
    if (auto status = create_web_context(); !status) return std::unexpected(status.error());
    for (const WindowConfig& config : context_.config.windows) {
      if (!config.create) continue;
      if (auto status = create_window(config); !status) {
        teardown();
        return std::unexpected(status.error());
      }
    }
    install_folder_picker();
    const AppHandle app = handle();
    for (SetupHook& hook : setup_.setup) {
      if (auto status = hook(app); !status) {
        teardown();
        return std::unexpected(status.error());
      }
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

  // Runs on the main thread, in the order posted.
  void post(std::function<void()> task) {
    bool schedule = false;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(task));
      schedule = !drain_scheduled_;
      drain_scheduled_ = true;
    }
    if (!schedule) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
          if (auto core = static_cast<std::weak_ptr<WebKitCore>*>(data)->lock()) core->drain();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<WebKitCore>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<WebKitCore>*>(data); });
  }

  // One task at a time from the shared queue, so that a task which drains
  // again (the final exit) keeps the order of everything posted.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) {
          drain_scheduled_ = false;
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  // The picker the options give (tests), else the GTK dialog when the
  // application asked for the dialog component.
  void install_folder_picker() {
    std::shared_ptr<FolderPicker> picker = folder_picker();
    if (!picker && setup_.dialog_component) {
      std::weak_ptr<WebKitCore> weak = weak_from_this();
      picker = make_gtk_folder_picker(GtkFolderPickerHooks{
          [weak](std::function<void()> task) {
            if (auto core = weak.lock()) core->post(std::move(task));
          },
          [weak](const std::string& label) -> GtkWindow* {
            auto core = weak.lock();
            auto window = core ? core->find(label) : nullptr;
            return window && window->window_ ? GTK_WINDOW(window->window_) : nullptr;
          }});
    }
    std::lock_guard lock(picker_mutex_);
    picker_ = std::move(picker);
  }

  void teardown() {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.clear();
    }
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) window->destroy_widgets();
    if (web_context_ != nullptr) {
      g_object_unref(web_context_);
      web_context_ = nullptr;
    }
  }

 private:
  ShellStatus create_web_context() {
    web_context_ = webkit_web_context_new();
    // The web process runs confined; must be set before the first view exists.
    webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    const std::string scheme(kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        web_context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<WebKitCore*>(data)->serve(request); }, this,
        nullptr);
    return {};
  }

  ShellStatus create_window(const WindowConfig& config) {
    auto window = std::make_shared<WebKitWindow>(config.label, weak_from_this());

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, config.javascript_enabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
    webkit_settings_set_hardware_acceleration_policy(settings, options_.hardware_acceleration
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    {
#if defined(__SANITIZE_ADDRESS__)
      // WebKit never frees four small objects of every new view (they show
      // as indirect leaks that nothing of ours holds), and no frame of their
      // stacks names a function to set them apart by: the sanitizer build's
      // leak check does not count what the view's construction allocates.
      __lsan::ScopedDisabler leak_check_off;
#endif
      window->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings",
                                                   settings, "user-content-manager", content, nullptr));
    }
    g_object_unref(settings);
    g_object_unref(content);
    window->content_ = content;
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr)) {
      g_object_ref_sink(window->view_);
      g_object_unref(window->view_);
      return shell_error("cannot register the command channel");
    }
    g_signal_connect(content, "script-message-with-reply-received::korvelin", G_CALLBACK(&on_script_message),
                     window.get());
    g_signal_connect(window->view_, "decide-policy", G_CALLBACK(&on_decide_policy), window.get());
    g_signal_connect(window->view_, "load-changed", G_CALLBACK(&on_load_changed), window.get());
    g_signal_connect(window->view_, "button-press-event", G_CALLBACK(&on_button_press), window.get());
    g_signal_connect(window->view_, "button-release-event", G_CALLBACK(&on_button_release), window.get());
    g_signal_connect(window->view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), window.get());
    g_signal_connect(window->view_, "script-dialog", G_CALLBACK(&on_script_dialog), nullptr);

    GtkWidget* gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window_ = gtk;
    GtkWindow* w = GTK_WINDOW(gtk);
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_decorated(w, config.decorations);
    // Centred in the work area and no larger than it, so that a small screen
    // still shows the whole window, title bar buttons included.
    std::optional<PixelRect> placed;
    if (auto area = new_window_work_area()) {
      placed = centred_window_rect(pixel_size(config.inner_size), pixel_size(config.min_inner_size),
                                   config.max_inner_size ? std::optional(pixel_size(*config.max_inner_size))
                                                         : std::nullopt,
                                   *area);
    }
    const PixelSize size = placed ? PixelSize{placed->width, placed->height} : pixel_size(config.inner_size);
    gtk_window_set_default_size(w, size.width, size.height);
    GdkGeometry geometry{};
    int hints = GDK_HINT_MIN_SIZE;
    geometry.min_width = static_cast<int>(config.min_inner_size.width);
    geometry.min_height = static_cast<int>(config.min_inner_size.height);
    if (config.max_inner_size) {
      hints |= GDK_HINT_MAX_SIZE;
      geometry.max_width = static_cast<int>(config.max_inner_size->width);
      geometry.max_height = static_cast<int>(config.max_inner_size->height);
    }
    gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    gtk_window_set_resizable(w, config.resizable);
    gtk_window_set_deletable(w, config.closable);
    if (config.center && placed) {
      gtk_window_move(w, placed->x, placed->y);
    } else if (config.center) {
      gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    }
    gtk_window_set_keep_above(w, config.always_on_top);
    gtk_window_set_keep_below(w, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_accept_focus(w, config.focusable);
    gtk_window_set_focus_on_map(w, config.focus);
    if (config.visible_on_all_workspaces) gtk_window_stick(w);
    if (config.maximized) gtk_window_maximize(w);
    if (config.fullscreen) gtk_window_fullscreen(w);
    set_background(gtk, window->view_, options_.background_rgb);
    gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(window->view_));
    g_signal_connect(gtk, "delete-event", G_CALLBACK(&on_delete_event), window.get());

    windows_.emplace(config.label, window);
    webkit_web_view_load_uri(window->view_, app_uri(config.url).c_str());
    if (config.visible) {
      gtk_widget_show_all(gtk);
      if (config.focus) gtk_window_present(w);
    }
    return {};
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_app_uri(uri)) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an application address");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    AssetResponse asset = server_.serve(path == nullptr ? "" : path);
    GBytes* bytes = g_bytes_new(asset.body.data(), asset.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    // The header map replaces the content type set above; it carries it too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  void deliver(const std::string& event, const std::string& payload) {
    for (auto& [label, window] : windows_) {
      if (window->view_ == nullptr) continue;
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      // The call does not take the floating reference: this function owns it.
      GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
      ++in_flight_;
      webkit_web_view_call_async_javascript_function(
          window->view_, kDeliverEvent, -1, arguments, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) g_object_unref(value);
            if (error != nullptr) g_error_free(error);
            auto* weak = static_cast<std::weak_ptr<WebKitCore>*>(data);
            if (auto core = weak->lock()) core->delivered();
            delete weak;
          },
          new std::weak_ptr<WebKitCore>(weak_from_this()));
      g_variant_unref(arguments);
    }
  }

  void delivered() {
    if (in_flight_ > 0) --in_flight_;
    if (in_flight_ == 0 && flushing_) finish_exit();
  }

  void handle_message(WebKitWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    std::weak_ptr<WebKitCore> weak = weak_from_this();
    InvokeResolver resolver([weak, pending](InvokeReply answer) {
      auto core = weak.lock();
      if (!core) return;
      // On the answering thread: a large answer's rewrite keeps the main
      // thread free.
      escape_non_ascii_json(answer.json);
      core->post([pending, answer = std::move(answer)]() mutable { pending->send(std::move(answer)); });
    });

    if (!jsc_value_is_string(value)) {
      resolver.reject_text("invalid command message");
      return;
    }
    char* raw = jsc_value_to_string(value);
    std::string text = raw == nullptr ? "" : raw;
    g_free(raw);
    auto message = parse_json_strict(text);
    const Json* command = message ? json_member(*message, "cmd") : nullptr;
    const Json* payload = message ? json_member(*message, "payload") : nullptr;
    if (command == nullptr || !command->is_string() || (payload != nullptr && !payload->is_object())) {
      resolver.reject_text("invalid command message");
      return;
    }

    // Navigation off the app scheme is refused, so a page of another address
    // should never be here; if one is, the access check refuses it everything.
    const char* page = webkit_web_view_get_uri(window.view_);
    InvocationSource source{window.label_, window.label_, OriginKind::local, page == nullptr ? "" : page};
    if (page == nullptr || !is_app_uri(page)) source.page = OriginKind::remote;

    Invocation invocation;
    invocation.command = command->get<std::string>();
    invocation.payload = payload == nullptr ? Json::object() : *payload;
    invocation.app = handle();
    invocation.window_label = window.label_;
    invocation.resolver = std::move(resolver);
    gate_.route(*this, source, invocation, setup_.invoke_handler);
  }

  void request_window_close(const std::string& label) override { close_requested(label); }

  ShellStatus minimize_window(const std::string& label) override {
    auto window = find(label);
    if (!window || window->window_ == nullptr) return shell_error("the window is gone");
    gtk_window_iconify(GTK_WINDOW(window->window_));
    return {};
  }

  ShellStatus toggle_maximize_window(const std::string& label) override {
    auto window = find(label);
    if (!window || window->window_ == nullptr) return shell_error("the window is gone");
    GtkWindow* w = GTK_WINDOW(window->window_);
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return {};
  }

  std::expected<bool, std::string> window_is_maximized(const std::string& label) override {
    auto window = find(label);
    if (!window || window->window_ == nullptr) return std::unexpected(std::string("the window is gone"));
    return gtk_window_is_maximized(GTK_WINDOW(window->window_)) != FALSE;
  }

  ShellStatus start_window_drag(const std::string& label) override {
    return drag_from_press(label, "no pointer press to drag the window from",
                           [](GtkWindow* w, const WebKitWindow::Press& press) {
                             gtk_window_begin_move_drag(w, static_cast<gint>(press.button), press.x_root, press.y_root,
                                                        press.time);
                           });
  }

  // The window system keeps the size within the geometry hints set at
  // creation, so the drag stops at the minimum size.
  ShellStatus start_window_resize_drag(const std::string& label, ResizeEdge edge) override {
    static constexpr GdkWindowEdge kEdges[] = {  // in the order of ResizeEdge
        GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_WEST,
        GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST,
    };
    const GdkWindowEdge gdk_edge = kEdges[static_cast<size_t>(edge)];
    return drag_from_press(label, "no pointer press to resize the window from",
                           [gdk_edge](GtkWindow* w, const WebKitWindow::Press& press) {
                             gtk_window_begin_resize_drag(w, gdk_edge, static_cast<gint>(press.button), press.x_root,
                                                          press.y_root, press.time);
                           });
  }

  // Begins a pointer drag of the window from the last press in its view. A
  // press let go before the request came was a click: nothing to drag.
  ShellStatus drag_from_press(const std::string& label, const char* no_press,
                              const std::function<void(GtkWindow*, const WebKitWindow::Press&)>& begin) {
    auto window = find(label);
    if (!window || window->window_ == nullptr) return shell_error("the window is gone");
    if (!window->last_press_) return shell_error(no_press);
    if (std::exchange(window->last_press_->held, false)) begin(GTK_WINDOW(window->window_), *window->last_press_);
    return {};
  }

  // A close request from the window system or the title bar. The hook may
  // keep the window; otherwise it goes, and with the last one the loop is
  // asked to end.
  void close_requested(const std::string& label) {
    auto window = find(label);
    if (!window) return;
    WindowEvent event(WindowEventKind::close_requested);
    if (setup_.on_window_event) setup_.on_window_event(*window, event);
    if (event.close_prevented()) return;
    WindowEvent destroyed(WindowEventKind::destroyed);
    if (setup_.on_window_event) setup_.on_window_event(*window, destroyed);
    windows_.erase(label);
    window->destroy_widgets();
    if (windows_.empty()) handle_exit_request(std::nullopt);
  }

  void handle_exit_request(std::optional<int> code) {
    if (exiting_) return;
    RunEvent request(RunEventKind::exit_requested, code);
    raise(request);
    if (request.exit_prevented()) return;
    exiting_ = true;
    exit_code_ = code.value_or(0);
    RunEvent exit(RunEventKind::exit);
    raise(exit);
    // What the exit handler emitted still goes to the pages before they go.
    drain();
    flushing_ = true;
    if (in_flight_ == 0) {
      finish_exit();
      return;
    }
    g_timeout_add(
        kExitFlushLimitMs,
        [](gpointer data) -> gboolean {
          auto* weak = static_cast<std::weak_ptr<WebKitCore>*>(data);
          if (auto core = weak->lock()) core->finish_exit();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<WebKitCore>(weak_from_this()));
  }

  void finish_exit() {
    if (finished_) return;
    finished_ = true;
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [label, window] : windows) window->destroy_widgets();
    if (running_) gtk_main_quit();
  }

  void raise(RunEvent& event) {
    if (on_run_event_) on_run_event_(handle(), event);
  }

  static WebKitCore* core_of(gpointer data) {
    auto core = static_cast<WebKitWindow*>(data)->core_.lock();
    return core.get();  // the core owns the window, so it outlives this call
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    if (WebKitCore* core = core_of(data)) core->handle_message(*static_cast<WebKitWindow*>(data), value, reply);
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // No new windows, and nothing but the application's own pages (a file
    // dropped on the view must not replace the interface).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    WebKitCore* core = core_of(data);
    if (core == nullptr || !core->setup_.on_page_load) return;
    if (load == WEBKIT_LOAD_STARTED) core->setup_.on_page_load(*static_cast<WebKitWindow*>(data), PageLoadPhase::started);
    if (load == WEBKIT_LOAD_FINISHED) {
      core->setup_.on_page_load(*static_cast<WebKitWindow*>(data), PageLoadPhase::finished);
    }
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS) {
      static_cast<WebKitWindow*>(data)->last_press_ =
          WebKitWindow::Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                              event->time};
    }
    return FALSE;
  }

  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& press = static_cast<WebKitWindow*>(data)->last_press_;
    if (press && press->button == event->button) press->held = false;
    return FALSE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    diag_line(std::string("[korvelin-shell] web_process_terminated reason=") +
              (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"));
    webkit_web_view_reload(view);
  }

  // Message boxes belong to the dialog plugin, which no page may reach: the
  // web view's own boxes stay closed too. An alert shows nothing, a confirm
  // answers false, a prompt answers null.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        return TRUE;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return TRUE;
      default:
        return FALSE;
    }
  }

  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    // Always handled here: the window goes only through close_requested.
    if (WebKitCore* core = core_of(data)) core->close_requested(static_cast<WebKitWindow*>(data)->label_);
    return TRUE;
  }

  GeneratedContext context_;
  WebKitShellOptions options_;
  ShellSetup setup_;
  AssetServer server_;
  CommandGate gate_;  // main thread
  RunEventHandler on_run_event_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<WebKitWindow>> windows_;  // main thread

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  unsigned in_flight_ = 0;  // event deliveries not yet completed
  bool ran_ = false;
  bool running_ = false;
  bool exiting_ = false;
  bool flushing_ = false;
  bool finished_ = false;
  int exit_code_ = 0;
};

AppHandle WebKitWindow::app() const {
  auto core = core_.lock();
  return core ? core->handle() : AppHandle();
}

WebKitApp::WebKitApp(std::shared_ptr<WebKitCore> core) : core_(std::move(core)) {}

WebKitApp::~WebKitApp() { core_->teardown(); }

AppHandle WebKitApp::handle() const { return core_->handle(); }

std::expected<int, std::string> WebKitApp::run(RunEventHandler on_run_event) {
  return core_->run(std::move(on_run_event));
}

WebKitWebView* WebKitApp::web_view(const std::string& label) const {
  auto window = core_->find(label);
  return window ? window->view_ : nullptr;
}

GtkWindow* WebKitApp::gtk_window(const std::string& label) const {
  auto window = core_->find(label);
  return window && window->window_ ? GTK_WINDOW(window->window_) : nullptr;
}

WebKitShell::WebKitShell(GeneratedContext context, WebKitShellOptions options)
    : context_(std::move(context)), options_(options) {}

std::expected<std::unique_ptr<WebKitApp>, std::string> WebKitShell::build_webkit(ShellSetup setup) {
  if (!context_) return std::unexpected(std::string("the application was already built from this context"));
  // Without hardware acceleration the pages go to the window through shared
  // memory, which needs no GL display. Set before the window system starts
  // its threads; the web processes inherit it. A user's own choice stays.
  if (!options_.hardware_acceleration) ::setenv(kDmabufRendererSwitch, "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  auto core = std::make_shared<WebKitCore>(std::move(*context_), options_, std::move(setup), folder_picker_);
  context_.reset();
  return std::make_unique<WebKitApp>(std::move(core));
}

std::expected<std::unique_ptr<ShellApp>, std::string> WebKitShell::build(ShellSetup setup) {
  auto app = build_webkit(std::move(setup));
  if (!app) return std::unexpected(app.error());
  return std::unique_ptr<ShellApp>(std::move(*app));
}

}  // namespace korvelin::shell
