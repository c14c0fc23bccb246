#pragma once

// The native folder picker as the launcher sees it: asked with a title and
// the window it belongs to, it answers once, later, on any thread. The
// window shell drives the system's folder dialog; the headless shell answers
// every dialog as dismissed unless it is given another picker (the tests give
// it one whose answers are scripted in advance).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvelin::shell {

struct FolderPickerRequest {
  std::string title;         // shown as it stands
  std::string window_label;  // the window the dialog belongs to
  // The folder the dialog opens in, so that a path typed there starts from a
  // real folder; empty: wherever the dialog opens by itself.
  std::string start_folder{};
  bool operator==(const FolderPickerRequest&) const = default;
};

struct FolderPickerAnswer {
  enum class Kind {
    path,       // a local path in the file system's own bytes
    uri,        // an address the dialog answered instead of a path
    dismissed,  // the user closed the dialog without a choice
  };
  Kind kind = Kind::dismissed;
  std::string value;
  bool operator==(const FolderPickerAnswer&) const = default;
};

// Called exactly once with the answer, or with none when the dialog could not
// be shown. A picker that drops the callback without calling it has failed
// as well; the caller notices that through the callback's destruction.
using FolderPickerDone = std::function<void(std::optional<FolderPickerAnswer>)>;

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  // Any thread; never waits for the user.
  virtual void pick_folder(FolderPickerRequest request, FolderPickerDone done) = 0;
};

// Answers every request at once as dismissed: the picker of a shell that
// shows no dialogs.
class DismissingFolderPicker final : public FolderPicker {
 public:
  void pick_folder(FolderPickerRequest request, FolderPickerDone done) override;
};

}  // namespace korvelin::shell
