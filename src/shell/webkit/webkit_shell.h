#pragma once

// The window shell on GTK 3 and WebKitGTK: one GTK window with a web view per
// configured window, the pages served from the embedded assets under the
// app scheme, commands through a script message handler with replies, and
// events delivered to the pages in order from the main thread.

#include <memory>
#include <optional>
#include <string>

#include "config/generated_context.h"
#include "core/error.h"
#include "shell/folder_picker.h"
#include "shell/shell.h"
#include "shell/webkit/webkit_options.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;

namespace korvelin::shell {

class WebKitCore;

class WebKitApp : public ShellApp {
 public:
  explicit WebKitApp(std::shared_ptr<WebKitCore> core);
  ~WebKitApp() override;

  AppHandle handle() const override;
  TextResult<int> run(RunEventHandler on_run_event) override;

  // The GTK objects of a window, for tests and for a later native dialog;
  // null when there is no such window. Main thread.
  WebKitWebView* web_view(const std::string& label) const;
  GtkWindow* gtk_window(const std::string& label) const;

 private:
  std::shared_ptr<WebKitCore> core_;
};

class WebKitShell : public Shell {
 public:
  explicit WebKitShell(GeneratedContext context, WebKitShellOptions options = {});

  // Fails when no display can be opened.
  TextResult<std::unique_ptr<ShellApp>> build(ShellSetup setup) override;
  TextResult<std::unique_ptr<WebKitApp>> build_webkit(ShellSetup setup);

  // Answers the folder dialogs of the application built next instead of the
  // GTK dialog (tests). Without it the GTK dialog serves them when the setup
  // asks for the dialog component.
  void use_folder_picker(std::shared_ptr<FolderPicker> picker) { folder_picker_ = std::move(picker); }

 private:
  std::shared_ptr<FolderPicker> folder_picker_;
  std::optional<GeneratedContext> context_;  // moved into the application when it is built
  WebKitShellOptions options_;
};

}  // namespace korvelin::shell
