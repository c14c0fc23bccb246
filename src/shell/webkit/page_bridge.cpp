#include "shell/webkit/page_bridge.h"

#include <libsoup/soup.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <array>
#include <memory>
#include <utility>

#include "core/hex.h"
#include "core/log.h"
#include "core/random.h"
#include "shell/webkit/glib_ownership.h"
#include "shell/webkit/reply_text.h"

namespace korvelin::shell {

namespace {

// The page side reaches the native side through this message handler:
// window.webkit.messageHandlers.korvelin.postMessage(text) answers a promise.
constexpr char kMessageHandler[] = "korvelin";

// The handler exists in every frame, and its messages do not say which frame
// sent them. This script runs in the top frame only, before the page's own,
// and has the top frame's handler put the window's key before each message
// text; the key lives in its closure, out of reach of every other frame.
// Other values pass unchanged (and are refused as messages). The page's
// global object holds the handler, so that the garbage collector never
// drops it: a handler looked up afresh would have lost the key.
std::string top_frame_bridge_script(const std::string& key) {
  return "(() => {\n"
         "  const handler = globalThis.webkit?.messageHandlers?.korvelin;\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const key = \"" + key + "\";\n"
         "  handler.postMessage = (message) => post(typeof message === \"string\" ? key + message : message);\n"
         "  Object.defineProperty(globalThis, Symbol(\"korvelin channel\"), { value: handler });\n"
         "})();\n";
}

constexpr std::size_t kBridgeKeyBytes = 16;

// Whether `text` starts with `key`, compared in constant time.
bool starts_with_key(std::string_view text, std::string_view key) {
  if (key.empty() || text.size() < key.size()) return false;
  unsigned char differs = 0;
  for (std::size_t i = 0; i < key.size(); ++i) differs |= static_cast<unsigned char>(text[i] ^ key[i]);
  return differs == 0;
}

bool is_app_uri(std::string_view uri) {
  const std::string origin(kAppOrigin);
  if (!uri.starts_with(origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// A reply to one script message, kept until the answer is ready. The
// references are dropped on the main thread whichever thread lets go.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : refs_{add_ref(context), ReplyRef(webkit_script_message_reply_ref(reply))} {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    g_idle_add(
        [](gpointer data) -> gboolean {
          drop_lent<Refs>(data);
          return G_SOURCE_REMOVE;
        },
        lend(std::make_unique<Refs>(std::move(refs_))));
  }

  // Main thread only. The page gets {ok, json} and parses json itself. The
  // text comes as ASCII wherever that is the smaller form (see
  // `escape_non_ascii_json`) and goes in as counted bytes: the web view then
  // copies it once into a one-byte string, where UTF-8 with other characters
  // is converted to a two-byte string (and a C string would be measured and
  // widened first). The bytes stay owned by the answer's string until the web
  // view lets go of them.
  void send(InvokeReply answer) {
    JSCContext* context = refs_.context.get();
    std::string* text = lend(std::make_unique<std::string>(std::move(answer.json)));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(text->data(), text->size(), &drop_lent<std::string>, text);
    g_autoptr(JSCValue) value = jsc_value_new_object(context, nullptr, nullptr);
    g_autoptr(JSCValue) ok = jsc_value_new_boolean(context, answer.ok);
    g_autoptr(JSCValue) json = jsc_value_new_string_from_bytes(context, bytes);
    jsc_value_object_set_property(value, "ok", ok);
    jsc_value_object_set_property(value, "json", json);
    webkit_script_message_reply_return_value(refs_.reply.get(), value);
  }

 private:
  using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, GLibRelease<&webkit_script_message_reply_unref>>;
  // The reply goes first, then the context it was asked in.
  struct Refs {
    GObjectRef<JSCContext> context;
    ReplyRef reply;
  };
  Refs refs_;
};

void serve(AssetServer& server, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an application address");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset = server.serve(path == nullptr ? "" : path);
  g_autoptr(GBytes) bytes = g_bytes_new(asset.body.data(), asset.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(asset.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  // The header map replaces the content type set above; it carries it too.
  // The response takes the map.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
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

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  diag_line(std::string("[korvelin-shell] web_process_terminated reason=") +
            (reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "other"));
  webkit_web_view_reload(view);
}

// Message boxes belong to the dialog plugin, which no page may reach: the
// web view's own boxes stay closed too. An alert shows nothing, a confirm
// answers false, a prompt answers null.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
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

}  // namespace

std::string app_uri(std::string_view page) {
  std::string uri = std::string(kAppOrigin) + "/";
  uri += page;
  return uri;
}

GObjectRef<WebKitWebContext> create_app_web_context(AssetServer& server) {
  GObjectRef<WebKitWebContext> owned(webkit_web_context_new());
  WebKitWebContext* context = owned.get();
  // The web process runs confined; must be set before the first view exists.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string scheme(kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { serve(*static_cast<AssetServer*>(data), request); },
      &server, nullptr);
  return owned;
}

TextResult<void> create_web_view(WebKitWindow& window, WebKitWebContext* context, const WindowConfig& config,
                                 const WebKitShellOptions& options) {
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, config.javascript_enabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout);
  webkit_settings_set_hardware_acceleration_policy(settings, options.hardware_acceleration
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The view takes a reference of its own to both.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  GObjectRef<WebKitWebView> view;
  {
#if defined(__SANITIZE_ADDRESS__)
    // WebKit never frees four small objects of every new view (they show
    // as indirect leaks that nothing of ours holds), and no frame of their
    // stacks names a function to set them apart by: the sanitizer build's
    // leak check does not count what the view's construction allocates.
    __lsan::ScopedDisabler leak_check_off;
#endif
    view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                              "settings", settings, "user-content-manager", content,
                                                              nullptr))));
  }
  std::array<uint8_t, kBridgeKeyBytes> key{};
  if (!fill_random(key) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr)) {
    return fail_text("cannot register the command channel");
  }
  std::string bridge_key = hex_lower(key);
  const std::string bridge = top_frame_bridge_script(bridge_key);
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  g_signal_connect(view.get(), "decide-policy", G_CALLBACK(&on_decide_policy), &window);
  g_signal_connect(view.get(), "web-process-terminated", G_CALLBACK(&on_web_process_terminated), &window);
  g_signal_connect(view.get(), "script-dialog", G_CALLBACK(&on_script_dialog), nullptr);
  window.attach_view(std::move(view), std::move(bridge_key));
  return {};
}

std::optional<PageCommand> read_page_command(const WebKitWindow& window, JSCValue* value,
                                             WebKitScriptMessageReply* reply,
                                             std::function<void(std::function<void()>)> post) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  InvokeResolver resolver([post = std::move(post), pending](InvokeReply answer) {
    // On the answering thread: a large answer's rewrite keeps the main
    // thread free.
    escape_non_ascii_json(answer.json);
    post([pending, answer = std::move(answer)]() mutable { pending->send(std::move(answer)); });
  });

  if (!jsc_value_is_string(value)) {
    resolver.reject_text("invalid command message");
    return std::nullopt;
  }
  g_autofree char* raw = jsc_value_to_string(value);
  std::string text = raw == nullptr ? "" : raw;
  // From the top frame, or refused.
  const std::string& key = window.bridge_key();
  if (!starts_with_key(text, key)) {
    resolver.reject_text("invalid command message");
    return std::nullopt;
  }
  auto message = parse_json_strict(std::string_view(text).substr(key.size()));
  const Json* command = message ? json_member(*message, "cmd") : nullptr;
  const Json* payload = message ? json_member(*message, "payload") : nullptr;
  if (command == nullptr || !command->is_string() || (payload != nullptr && !payload->is_object())) {
    resolver.reject_text("invalid command message");
    return std::nullopt;
  }

  // Navigation off the app scheme is refused, so a page of another address
  // should never be here; if one is, the access check refuses it everything.
  const char* page = webkit_web_view_get_uri(window.view());
  const std::string label = window.label();
  PageCommand out{InvocationSource{label, label, OriginKind::local, page == nullptr ? "" : page}, {}};
  if (page == nullptr || !is_app_uri(page)) out.source.page = OriginKind::remote;
  out.invocation.command = command->get<std::string>();
  out.invocation.payload = payload == nullptr ? Json::object() : *payload;
  out.invocation.window_label = label;
  out.invocation.resolver = std::move(resolver);
  return out;
}

}  // namespace korvelin::shell
