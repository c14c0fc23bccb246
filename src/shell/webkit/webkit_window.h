#pragma once

// One window of the WebKit shell: the GTK window around its web view, the
// icon, the title bar's commands and the pointer press a drag starts from.
// Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "core/error.h"
#include "shell/plugin_commands.h"
#include "shell/shell_core.h"
#include "shell/webkit/glib_ownership.h"

typedef struct _GdkEventButton GdkEventButton;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace korvelin::shell {

class WebKitWindow : public Window {
 public:
  WebKitWindow(std::string label, std::weak_ptr<ShellCore> core) : label_(std::move(label)), core_(std::move(core)) {}
  ~WebKitWindow() override { destroy_widgets(); }

  std::string label() const override { return label_; }
  AppHandle app() const override;
  TextResult<void> set_icon(const WindowIcon& icon) override;

  // The application core, while it lives.
  std::shared_ptr<ShellCore> core() const { return core_.lock(); }

  // Takes the window's web view (sunk, not yet in a window) and the key its
  // top frame's messages start with (page_bridge.h); no other frame has it.
  void attach_view(GObjectRef<WebKitWebView> view, std::string bridge_key);
  // Builds the GTK window of `config` around the view (placed, sized and
  // coloured like the page) and keeps the pointer presses in the view. Not
  // shown yet.
  void build_window(const WindowConfig& config, uint32_t background_rgb);
  // Shows the window, and gives it the focus when `focus` says so.
  void show(bool focus);
  // Nothing of this window calls back once its widgets are gone. Signal
  // handlers connected with this window as their data are disconnected
  // first: those of the view, of its content manager and of the GTK window.
  void destroy_widgets();

  // The web view and the GTK window while they exist, else null.
  WebKitWebView* view() const { return view_.get(); }
  GtkWindow* gtk_window() const;
  const std::string& bridge_key() const { return bridge_key_; }

  TextResult<void> minimize();
  TextResult<void> toggle_maximize();
  TextResult<bool> is_maximized() const;
  TextResult<void> start_move_drag();
  // The window system keeps the size within the geometry hints set at
  // creation, so the drag stops at the minimum size.
  TextResult<void> start_resize_drag(ResizeEdge edge);

 private:
  // The last pointer press in the view, which a move drag starts from. A
  // drag begun after the press was let go would leave the window stuck to the
  // pointer, so the release marks it, and so does the drag itself.
  struct Press {
    unsigned button = 0;
    int x_root = 0;
    int y_root = 0;
    uint32_t time = 0;
    bool held = true;
  };

  // Begins a pointer drag of the window from the last press in its view. A
  // press let go before the request came was a click: nothing to drag.
  TextResult<void> drag_from_press(const char* no_press, const std::function<void(GtkWindow*, const Press&)>& begin);

  static int on_button_press(GtkWidget*, GdkEventButton* event, void* data);
  static int on_button_release(GtkWidget*, GdkEventButton* event, void* data);

  std::string label_;
  std::weak_ptr<ShellCore> core_;
  GtkWidget* window_ = nullptr;  // destroyed by destroy_widgets
  // A reference of this window's own, so that a view never put in a window
  // goes with it too; in a window, the window's reference is the last.
  GObjectRef<WebKitWebView> view_;
  std::string bridge_key_;
  std::optional<Press> last_press_;
};

}  // namespace korvelin::shell
