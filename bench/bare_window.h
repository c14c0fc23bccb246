// The bare WebKitGTK window the page benchmarks measure the launcher against:
// one undecorated window of the launcher's size holding one web view, its
// page served from the "bare" scheme, and one script message handler
// "bare" answered with a reply. The web view's settings mirror the
// launcher's: sandboxed web process, scripts on, no developer extras, no file
// access across origins, no windows opened by script, and the
// hardware-acceleration policy given (without acceleration WebKit's DMA-BUF
// renderer is off too, as the launcher has it: it would open a GL display for
// nothing). Call after gtk_init_check, or rather through open_bare_window,
// which does.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

namespace korvelin::bench {

using BareMessageHandler = gboolean (*)(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);

struct BareWindow {
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
};

// Answers a script message with the reply {ok: true, json} the launcher's
// page bridge sends: the text as counted bytes, owned by the web view from
// here on.
inline void reply_with_text(WebKitScriptMessageReply* reply, JSCContext* context, std::string* text) {
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer held) { delete static_cast<std::string*>(held); }, text);
  JSCValue* value = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* ok = jsc_value_new_boolean(context, TRUE);
  JSCValue* json = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  jsc_value_object_set_property(value, "ok", ok);
  jsc_value_object_set_property(value, "json", json);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(json);
  g_object_unref(ok);
  g_object_unref(value);
}

// Opens the display and the window, starts loading bare://app/index.html
// (the page the static text `page` holds) and shows the window; messages go
// to `on_message` with `data`. Answers a window without a context when the
// display cannot be opened.
inline BareWindow open_bare_window(const char* page, WebKitHardwareAccelerationPolicy policy,
                                   BareMessageHandler on_message, gpointer data) {
  if (policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) return {};

  BareWindow bare;
  bare.context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(bare.context, TRUE);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(bare.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(
      bare.context, "bare",
      [](WebKitURISchemeRequest* request, gpointer text) {
        const auto* html = static_cast<const char*>(text);
        const auto size = static_cast<gssize>(std::char_traits<char>::length(html));
        GInputStream* stream = g_memory_input_stream_new_from_data(html, size, nullptr);
        webkit_uri_scheme_request_finish(request, stream, size, "text/html");
        g_object_unref(stream);
      },
      const_cast<char*>(page), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_hardware_acceleration_policy(settings, policy);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message), data);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", bare.context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(bare.window), "bare web view");
  gtk_window_set_decorated(GTK_WINDOW(bare.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(bare.window), 1300, 850);
  gtk_window_set_position(GTK_WINDOW(bare.window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(bare.window), view);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://app/index.html");
  gtk_widget_show_all(bare.window);
  gtk_window_present(GTK_WINDOW(bare.window));
  return bare;
}

}  // namespace korvelin::bench
