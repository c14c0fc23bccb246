/*
 * Builds and drives one GTK window around a web view. attach_view() has to come first, then
 * build_window(), which creates the window hidden with its size, position and colours, and then
 * show(). Button handlers on the view record the last pointer press, and the two drag commands
 * start from that record, because GTK needs the button, position and time of a real press. After
 * destroy_widgets() the GTK pointers are null, and the commands answer with an error instead of
 * touching a widget.
 */
#include "shell/webkit/webkit_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <utility>

#include "shell/window_geometry.h"

namespace korvelin::shell {

namespace {

// The work area of the monitor a new window opens on: the primary monitor,
// else the first one; nothing when the display reports no monitor.
std::optional<PixelRect> new_window_work_area() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may report no primary monitor even though monitors are connected.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return PixelRect{area.x, area.y, area.width, area.height};
}

// No scale factor is applied, since GTK 3 sizes windows in logical pixels itself.
PixelSize pixel_size(const LogicalSize& size) {
  return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

// The window and its view take the page's background before anything is drawn.
void set_background(GtkWidget* window, WebKitWebView* view, uint32_t rgb) {
  // The view takes its colour as fractions and the window as CSS. For 0x0f141c the channels are
  // 15, 20 and 28, each divided by 255, and the rule reads #0f141c. The mask keeps the number to
  // six hex digits, so the rule stays at 37 characters and fits the buffer.
  const GdkRGBA colour{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &colour);
  char css[64];
  std::snprintf(css, sizeof css, "window { background-color: #%06x; }", static_cast<unsigned>(rgb & 0xffffff));
  g_autoptr(GtkCssProvider) provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  // Added to this widget's own style context, so the rule does not reach other windows. The
  // context holds its own reference to the provider, and the local one can go at the end of the
  // function.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Centred in the work area and no larger than it, so that a small screen
// still shows the whole window, title bar buttons included.
void place(GtkWindow* w, const WindowConfig& config) {
  std::optional<PixelRect> placed;
  if (auto area = new_window_work_area()) {
    placed = centred_window_rect(pixel_size(config.inner_size), pixel_size(config.min_inner_size),
                                 config.max_inner_size ? std::optional(pixel_size(*config.max_inner_size))
                                                       : std::nullopt,
                                 *area);
  }
  // The fitted size applies even when the window is not to be centred. Without a known work area
  // the configured size is used as it is.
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
  // The hints bind later resizing as well, including a resize drag. The maximum counts only when
  // its flag is set, so the zeros left in the geometry do no harm without one.
  gtk_window_set_geometry_hints(w, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(w, config.resizable);
  gtk_window_set_deletable(w, config.closable);
  // The computed position is used when there is one; otherwise centring is left to GTK.
  if (config.center && placed) {
    gtk_window_move(w, placed->x, placed->y);
  } else if (config.center) {
    gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  }
}

}  // namespace

// Gives an empty handle once the core is gone.
AppHandle WebKitWindow::app() const {
  auto core = core_.lock();
  return core ? core->handle() : AppHandle();
}

TextResult<void> WebKitWindow::set_icon(const WindowIcon& icon) {
  if (window_ == nullptr) return fail_text("the window is gone");
  // A 32 by 32 icon must hold exactly 32 * 32 * 4 = 4096 bytes. GdkPixbuf reads width * 4 bytes
  // for each row, so a shorter buffer would be read past its end. The product starts from a
  // size_t, so large dimensions are not multiplied in a narrower type.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return fail_text("the window icon is not RGBA of its size");
  }
  // g_bytes_new copies the pixels, so the caller's icon need not outlive this call.
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4));
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  return {};
}

void WebKitWindow::attach_view(GObjectRef<WebKitWebView> view, std::string bridge_key) {
  view_ = std::move(view);
  bridge_key_ = std::move(bridge_key);
}

void WebKitWindow::build_window(const WindowConfig& config, uint32_t background_rgb) {
  WebKitWebView* view = view_.get();
  // These handlers run before the view's own default handler, so a press is recorded before the
  // page hears of it and can ask for a drag. build_window() uses the view without a null check.
  g_signal_connect(view, "button-press-event", G_CALLBACK(&on_button_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&on_button_release), this);
  GtkWidget* gtk = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = gtk;
  GtkWindow* w = GTK_WINDOW(gtk);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_decorated(w, config.decorations);
  place(w, config);
  gtk_window_set_keep_above(w, config.always_on_top);
  gtk_window_set_keep_below(w, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
  gtk_window_set_accept_focus(w, config.focusable);
  gtk_window_set_focus_on_map(w, config.focus);
  // GTK remembers these requests for a window that is not yet shown and applies them when it
  // appears.
  if (config.visible_on_all_workspaces) gtk_window_stick(w);
  if (config.maximized) gtk_window_maximize(w);
  if (config.fullscreen) gtk_window_fullscreen(w);
  set_background(gtk, view, background_rgb);
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(view));
}

void WebKitWindow::show(bool focus) {
  if (window_ == nullptr) return;
  gtk_widget_show_all(window_);
  if (focus) gtk_window_present(GTK_WINDOW(window_));
}

void WebKitWindow::destroy_widgets() {
  if (window_ == nullptr) return;
  // window_ is cleared before anything is destroyed, so a nested or repeated call, such as the one
  // from the destructor, returns at once. A window that has been built also has its view, which is
  // why the view is not tested below.
  GtkWidget* window = std::exchange(window_, nullptr);
  {
    // The inner scope drops this reference to the view before the window is destroyed, leaving the
    // window's reference as the last.
    GObjectRef<WebKitWebView> view = std::move(view_);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view.get()), this);
    g_signal_handlers_disconnect_by_data(view.get(), this);
  }
  g_signal_handlers_disconnect_by_data(window, this);
  gtk_widget_destroy(window);
}

GtkWindow* WebKitWindow::gtk_window() const { return window_ == nullptr ? nullptr : GTK_WINDOW(window_); }

TextResult<void> WebKitWindow::minimize() {
  if (window_ == nullptr) return fail_text("the window is gone");
  gtk_window_iconify(GTK_WINDOW(window_));
  return {};
}

TextResult<void> WebKitWindow::toggle_maximize() {
  if (window_ == nullptr) return fail_text("the window is gone");
  GtkWindow* w = GTK_WINDOW(window_);
  // The state is asked of GTK each time and not remembered here, because the user or the window
  // manager can change it too.
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
  return {};
}

TextResult<bool> WebKitWindow::is_maximized() const {
  if (window_ == nullptr) return fail_text("the window is gone");
  return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

TextResult<void> WebKitWindow::start_move_drag() {
  return drag_from_press("no pointer press to drag the window from", [](GtkWindow* w, const Press& press) {
    gtk_window_begin_move_drag(w, static_cast<gint>(press.button), press.x_root, press.y_root, press.time);
  });
}

TextResult<void> WebKitWindow::start_resize_drag(ResizeEdge edge) {
  // The value of ResizeEdge is used as the index without a range check, so a new edge needs its
  // entry at the same place. Index 4, for example, gives the north-east corner.
  static constexpr GdkWindowEdge kEdges[] = {  // in the order of ResizeEdge
      GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_WEST,
      GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST, GDK_WINDOW_EDGE_SOUTH_WEST,
  };
  const GdkWindowEdge gdk_edge = kEdges[static_cast<size_t>(edge)];
  return drag_from_press("no pointer press to resize the window from", [gdk_edge](GtkWindow* w, const Press& press) {
    gtk_window_begin_resize_drag(w, gdk_edge, static_cast<gint>(press.button), press.x_root, press.y_root,
                                 press.time);
  });
}

// A missing window or a view never pressed is an error, while a press already released or used is
// a success that does nothing. held is cleared before the drag begins, because the window system
// then takes over the pointer and the release may not reach the view. One press therefore starts
// one drag, and a second request needs a new press.
TextResult<void> WebKitWindow::drag_from_press(const char* no_press,
                                               const std::function<void(GtkWindow*, const Press&)>& begin) {
  if (window_ == nullptr) return fail_text("the window is gone");
  if (!last_press_) return fail_text(no_press);
  if (std::exchange(last_press_->held, false)) begin(GTK_WINDOW(window_), *last_press_);
  return {};
}

int WebKitWindow::on_button_press(GtkWidget*, GdkEventButton* event, void* data) {
  // A double click also brings a GDK_2BUTTON_PRESS event after its plain presses; it is ignored,
  // so it cannot mark a released press as held again.
  if (event->type == GDK_BUTTON_PRESS) {
    static_cast<WebKitWindow*>(data)->last_press_ =
        Press{event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  // FALSE lets the event go on to the web view, so that the page still gets its click.
  return FALSE;
}

int WebKitWindow::on_button_release(GtkWidget*, GdkEventButton* event, void* data) {
  auto& press = static_cast<WebKitWindow*>(data)->last_press_;
  // The release of another button leaves the record alone: after pressing 1 and then 3, letting go
  // of 1 keeps the press of 3 held.
  if (press && press->button == event->button) press->held = false;
  return FALSE;
}

}  // namespace korvelin::shell
