// The smallest WebKitGTK program that does what the launcher's window does at
// start: one undecorated window with a web view, one page served from a custom
// scheme, and one script message answered with a reply. The page sends it
// from an inline script at the top of its head, the earliest a page can speak
// and where the launcher's start page sends its start-up commands. The
// start-up benchmark measures the launcher against it; the window and its
// settings are the launcher's (bare_window.h), and the hardware-acceleration
// policy is chosen on the command line:
//
//   korvelin_bare_webview [--acceleration always|never]

#include <cstdio>
#include <string_view>

#include "bare_window.h"

namespace {

using namespace korvelin::bench;

constexpr char kPage[] = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare</title>
<script>
window.webkit.messageHandlers.bare.postMessage('{"cmd":"ping","payload":{}}')
  .then((reply) => { document.documentElement.dataset.reply = reply.json; });
</script>
<style>html,body{margin:0;height:100%;background:#0f141c;color:#e6ebf2;font:14px system-ui,sans-serif}</style>
</head><body><p>bare web view</p></body></html>
)HTML";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  reply_with_text(reply, jsc_value_get_context(value), new std::string("null"));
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
  const BareWindow bare = open_bare_window(kPage, policy, on_message, nullptr);
  if (bare.context == nullptr) {
    std::fprintf(stderr, "bare_webview: cannot open the display\n");
    return 1;
  }
  g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  g_object_unref(bare.context);
  return 0;
}
