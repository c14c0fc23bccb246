#pragma once

// The native folder picker as the launcher sees it: asked with a title and
// the window it belongs to, it answers once, later, on any thread. The
// window shell drives the system's folder dialog; the headless shell and
// tests use the scripted picker, whose answers are given in advance.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::shell {

struct FolderPickerRequest {
  std::string title;         // shown as it stands
  std::string window_label;  // the window the dialog belongs to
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

// Answers from a script, in order; with the script empty the dialog counts
// as dismissed. Records every request. Thread-safe.
class ScriptedFolderPicker : public FolderPicker {
 public:
  // An answer to give, or none to make the dialog fail.
  void push(std::optional<FolderPickerAnswer> answer);
  void push_path(std::string path) { push(FolderPickerAnswer{FolderPickerAnswer::Kind::path, std::move(path)}); }
  void push_dismissed() { push(FolderPickerAnswer{}); }
  // Keeps the next request's callback without answering and then drops it,
  // as a dialog torn down with its application would.
  void push_dropped();

  void pick_folder(FolderPickerRequest request, FolderPickerDone done) override;

  std::vector<FolderPickerRequest> requests() const;

 private:
  struct Step {
    bool drop = false;
    std::optional<FolderPickerAnswer> answer;
  };
  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<FolderPickerRequest> requests_;
};

}  // namespace korvelin::shell
