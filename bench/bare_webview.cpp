// The smallest WebKitGTK program that does what the launcher's window does at
// start: one undecorated window with a web view, one page served from a custom
// scheme, and one script message answered with a reply. The start-up
// benchmark measures the launcher against it; the web-view settings mirror
// the launcher's (sandboxed web process, scripts on, no developer extras, and
// without hardware acceleration no DMA-BUF renderer), and the
// hardware-acceleration policy is chosen on the command line:
//
//   korvelin_bare_webview [--acceleration always|never]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr char kPage[] = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title>
<style>html,body{margin:0;height:100%;background:#0f141c;color:#e6ebf2;font:14px system-ui,sans-serif}</style>
</head><body><p>bare web view</p>
<script type="module">
const reply = await window.webkit.messageHandlers.bare.postMessage('{"cmd":"ping","payload":{}}');
document.body.dataset.reply = reply.json;
</script></body></html>
)HTML";

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* context = jsc_value_get_context(value);
  JSCValue* answer = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* ok = jsc_value_new_boolean(context, TRUE);
  JSCValue* json = jsc_value_new_string(context, "null");
  jsc_value_object_set_property(answer, "ok", ok);
  jsc_value_object_set_property(answer, "json", json);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(json);
  g_object_unref(ok);
  g_object_unref(answer);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  WebKitHardwareAccelerationPolicy policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--acceleration" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (value == "never") {
        policy = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
      } else if (value != "always") {
        std::fprintf(stderr, "bare_webview: --acceleration takes always or never\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: %s [--acceleration always|never]\n", argv[0]);
      return 2;
    }
  }
  // Without hardware acceleration the launcher turns WebKit's DMA-BUF
  // renderer off (it would open a GL display for nothing); the bare window
  // does the same, or it would do more work than the launcher.
  if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "bare_webview: cannot open the display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, policy);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 1300, 850);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  g_object_unref(context);
  return 0;
}
