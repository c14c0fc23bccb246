// The GTK folder picker in a real window under Xvfb: asked from a worker
// thread, the dialog opens on the main thread, transient for the window
// that asked and with its title cut at the limit; a scripted response
// answers it with the folder it shows, and a dismissed dialog answers so.
// The dialog is in the dark variant, like the window. It opens in the
// request's start folder, where a path typed and Enter choose that folder.

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "api/downloads/destinations.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "shell/folder_picker.h"
#include "shell/webkit/webkit_shell.h"
#include "support/temp_dir.h"

namespace korvelin::shell {
namespace {

struct Seen {
  std::optional<FolderPickerAnswer> answer;
  std::optional<FolderPickerAnswer> cancelled;  // the second dialog, dismissed
  bool answered_on_main = false;
  std::string title;
  bool transient_for_main = false;
  bool dialog_found = false;
  double background_luminance = -1;
};

// The relative luminance of what the theme paints behind the dialog.
double background_luminance(GtkWindow* dialog) {
  GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(dialog));
  GdkRGBA* colour = nullptr;
  gtk_style_context_get(style, gtk_style_context_get_state(style), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &colour,
                        nullptr);
  if (colour == nullptr) return -1;
  const double luminance = 0.2126 * colour->red + 0.7152 * colour->green + 0.0722 * colour->blue;
  gdk_rgba_free(colour);
  return luminance;
}

GtkWindow* find_folder_dialog() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WINDOW(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Dismisses the next folder dialog once it is shown.
gboolean cancel_dialog(gpointer) {
  GtkWindow* dialog = find_folder_dialog();
  if (!dialog) return G_SOURCE_CONTINUE;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

// A key pressed and let go on the dialog, as the keyboard hands it over.
void type_key(GtkWindow* dialog, guint keyval) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(dialog))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    char text[8] = {};
    if (gunichar c = gdk_keyval_to_unicode(keyval)) g_unichar_to_utf8(c, text);
    event->key.string = g_strdup(text);
    event->key.length = static_cast<gint>(std::strlen(text));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count)) {
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      event->key.group = static_cast<guint8>(keys[0].group);
      g_free(keys);
    }
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

TEST(GtkFolderPicker, OpensInItsStartFolderWhereATypedPathAndEnterChooseIt) {
  testing::TempDir dir;
  const std::string start = dir.join("start");
  const std::string typed = dir.join("typed");
  std::filesystem::create_directories(start);
  std::filesystem::create_directories(typed);
  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = false});

  struct Typing {
    std::string start, typed, opened_in;
    bool typing_done = false;
    int ticks = 0;
    std::optional<FolderPickerAnswer> answer;
    std::function<void()> give_up;
  } typing{start, typed, "", false, 0, std::nullopt, {}};

  ShellSetup setup;
  setup.dialog_component = true;
  setup.setup.push_back([&](const AppHandle& handle) -> TextResult<void> {
    auto picker = handle.folder_picker();
    if (!picker) return fail_text("no folder picker");
    typing.give_up = [handle] { handle.exit(1); };
    picker->pick_folder({"Choose", "main", start}, [&typing, handle](std::optional<FolderPickerAnswer> answer) {
      typing.answer = std::move(answer);
      handle.exit(0);
    });
    // Waits for the dialog in its start folder, types the other folder's
    // path, and once the location field holds it, presses Enter.
    g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* typing = static_cast<Typing*>(data);
      if (typing->answer) return G_SOURCE_REMOVE;
      if (++typing->ticks > 750) {
        typing->give_up();
        return G_SOURCE_REMOVE;
      }
      GtkWindow* dialog = find_folder_dialog();
      if (!dialog) return G_SOURCE_CONTINUE;
      if (!typing->typing_done) {
        gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
        typing->opened_in = current ? current : "";
        g_free(current);
        if (typing->opened_in != typing->start) return G_SOURCE_CONTINUE;
        for (char c : typing->typed) type_key(dialog, gdk_unicode_to_keyval(static_cast<unsigned char>(c)));
        typing->typing_done = true;
        return G_SOURCE_CONTINUE;
      }
      GtkWidget* focus = gtk_window_get_focus(dialog);
      if (!GTK_IS_ENTRY(focus) || !std::string(gtk_entry_get_text(GTK_ENTRY(focus))).starts_with(typing->typed)) {
        return G_SOURCE_CONTINUE;
      }
      type_key(dialog, GDK_KEY_Return);
      return G_SOURCE_CONTINUE;
    }, &typing);
    return {};
  });

  auto built = shell.build_webkit(std::move(setup));
  ASSERT_TRUE(built) << built.error();
  auto code = (*built)->run({});
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0) << "the dialog did not answer; it opened in " << typing.opened_in;
  EXPECT_EQ(typing.opened_in, start);
  ASSERT_TRUE(typing.answer);
  EXPECT_EQ(*typing.answer, (FolderPickerAnswer{FolderPickerAnswer::Kind::path, typed}));
}

TEST(GtkFolderPicker, OpensOnTheMainThreadAndAnswersTheChosenFolder) {
  testing::TempDir dir;
  const std::string chosen = dir.join("chosen");
  std::filesystem::create_directories(chosen);
  auto context = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(context) << context.error();
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = false, .console_to_stdout = false});

  Seen seen;
  WebKitApp* app = nullptr;
  std::thread asker;
  std::string long_title;
  for (int i = 0; i < 150; ++i) long_title += "\xC3\xA9";

  ShellSetup setup;
  setup.dialog_component = true;
  setup.setup.push_back([&](const AppHandle& handle) -> TextResult<void> {
    auto picker = handle.folder_picker();
    if (!picker) return fail_text("no folder picker");
    // Asked from another thread, as the command's task does.
    asker = std::thread([&seen, handle, picker, title = cut_picker_title(long_title)] {
      picker->pick_folder({title, "main"}, [&seen, handle, picker](std::optional<FolderPickerAnswer> answer) {
        seen.answer = std::move(answer);
        seen.answered_on_main = g_main_context_is_owner(g_main_context_default());
        // A second dialog, dismissed by the user.
        picker->pick_folder({"again", "main"}, [&seen, handle](std::optional<FolderPickerAnswer> second) {
          seen.cancelled = std::move(second);
          handle.exit(0);
        });
        g_timeout_add(20, cancel_dialog, nullptr);
      });
    });
    // Waits on the loop for the dialog, then answers it as the user would.
    g_timeout_add(20, [](gpointer data) -> gboolean {
      auto* state = static_cast<std::tuple<Seen*, WebKitApp**, const std::string*>*>(data);
      auto [seen, app, chosen] = *state;
      GtkWindow* dialog = find_folder_dialog();
      if (!dialog) return G_SOURCE_CONTINUE;
      if (!seen->dialog_found) {
        seen->dialog_found = true;
        seen->title = gtk_window_get_title(dialog) ? gtk_window_get_title(dialog) : "";
        seen->transient_for_main = gtk_window_get_transient_for(dialog) == (*app)->gtk_window("main");
        seen->background_luminance = background_luminance(dialog);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), chosen->c_str());
      }
      // The dialog changes folder on its own time; answer once it shows it.
      gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
      const bool shown = current && *chosen == current;
      g_free(current);
      if (!shown) return G_SOURCE_CONTINUE;
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      delete state;
      return G_SOURCE_REMOVE;
    }, new std::tuple<Seen*, WebKitApp**, const std::string*>(&seen, &app, &chosen));
    return {};
  });

  auto built = shell.build_webkit(std::move(setup));
  ASSERT_TRUE(built) << built.error();
  app = built->get();
  auto code = app->run({});
  if (asker.joinable()) asker.join();
  ASSERT_TRUE(code) << code.error();

  EXPECT_TRUE(seen.dialog_found);
  EXPECT_EQ(seen.title, cut_picker_title(long_title));
  EXPECT_EQ(g_utf8_strlen(seen.title.c_str(), -1), 128);
  EXPECT_TRUE(seen.transient_for_main);
  EXPECT_GE(seen.background_luminance, 0.0);
  EXPECT_LT(seen.background_luminance, 0.3) << "the dialog is not in the dark variant";
  EXPECT_TRUE(seen.answered_on_main);
  ASSERT_TRUE(seen.answer);
  EXPECT_EQ(*seen.answer, (FolderPickerAnswer{FolderPickerAnswer::Kind::path, chosen}));
  EXPECT_EQ(seen.cancelled, FolderPickerAnswer{});  // dismissed
}

}  // namespace
}  // namespace korvelin::shell
