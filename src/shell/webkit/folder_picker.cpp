#include "shell/webkit/folder_picker.h"

#include <gtk/gtk.h>

#include "shell/webkit/glib_ownership.h"

namespace korvelin::shell {
namespace {

// One open dialog: owns the native chooser until its response and answers
// once. Lent to the chooser's "response" handler.
struct OpenDialog {
  GObjectRef<GtkFileChooserNative> chooser;
  FolderPickerDone done;
  gulong handler = 0;
};

FolderPickerAnswer answer_of(GtkFileChooser* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return FolderPickerAnswer{};
  g_autofree gchar* path = gtk_file_chooser_get_filename(chooser);
  if (path != nullptr) return FolderPickerAnswer{FolderPickerAnswer::Kind::path, path};
  // A location without a local path (a network place): its address.
  g_autofree gchar* uri = gtk_file_chooser_get_uri(chooser);
  if (uri != nullptr) return FolderPickerAnswer{FolderPickerAnswer::Kind::uri, uri};
  return FolderPickerAnswer{FolderPickerAnswer::Kind::uri, ""};
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialog> open = take_back<OpenDialog>(data);
  FolderPickerAnswer answer = answer_of(GTK_FILE_CHOOSER(dialog), response);
  g_signal_handler_disconnect(dialog, open->handler);
  gtk_native_dialog_destroy(dialog);
  FolderPickerDone done = std::move(open->done);
  open.reset();  // the chooser goes before the answer does
  done(std::move(answer));
}

class GtkFolderPicker : public FolderPicker {
 public:
  explicit GtkFolderPicker(GtkFolderPickerHooks hooks) : hooks_(std::move(hooks)) {}

  void pick_folder(FolderPickerRequest request, FolderPickerDone done) override {
    // If the main thread never runs the task (the loop ended), the task and
    // with it `done` are dropped unanswered, which the caller reports.
    hooks_.run_on_main([window_of = hooks_.window_of, request = std::move(request), done = std::move(done)]() mutable {
      GtkWindow* parent = window_of ? window_of(request.window_label) : nullptr;
      // The window is dark; the dialog takes GTK's dark variant to match it.
      GtkSettings* settings = parent ? gtk_widget_get_settings(GTK_WIDGET(parent)) : gtk_settings_get_default();
      if (settings) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      if (!chooser) return done(std::nullopt);
      auto open = std::make_unique<OpenDialog>(GObjectRef<GtkFileChooserNative>(chooser), std::move(done));
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
      // Without a folder of its own the dialog opens on its recent files,
      // where typing searches them instead of taking a path.
      if (!request.start_folder.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start_folder.c_str());
      }
      open->handler = g_signal_connect(chooser, "response", G_CALLBACK(on_response), open.get());
      lend(std::move(open));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }

 private:
  GtkFolderPickerHooks hooks_;
};

}  // namespace

std::shared_ptr<FolderPicker> make_gtk_folder_picker(GtkFolderPickerHooks hooks) {
  return std::make_shared<GtkFolderPicker>(std::move(hooks));
}

}  // namespace korvelin::shell
