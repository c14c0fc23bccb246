#pragma once

// The folder picker of the window shell: a GtkFileChooserNative in
// select-folder mode, so that the desktop portal's dialog is used where one
// runs. It is always created and shown on the main thread, transient for
// the window that asked, and shown without a nested loop: the answer comes
// from its "response" signal while the main loop keeps running. It opens in
// the request's start folder and in GTK's dark variant, like the window.

#include <functional>
#include <memory>
#include <string>

#include "shell/folder_picker.h"

typedef struct _GtkWindow GtkWindow;

namespace korvelin::shell {

struct GtkFolderPickerHooks {
  // Queues work for the main thread; any thread.
  std::function<void(std::function<void()>)> run_on_main;
  // The GTK window of a window label, or null. Main thread.
  std::function<GtkWindow*(const std::string&)> window_of;
};

std::shared_ptr<FolderPicker> make_gtk_folder_picker(GtkFolderPickerHooks hooks);

}  // namespace korvelin::shell
