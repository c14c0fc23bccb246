#pragma once

// A folder picker whose answers are given in advance, for the shells under
// test.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/folder_picker.h"

namespace korvelin::testing {

// Answers from a script, in order; with the script empty the dialog counts
// as dismissed. Records every request. Thread-safe.
class ScriptedFolderPicker : public shell::FolderPicker {
 public:
  // An answer to give, or none to make the dialog fail.
  void push(std::optional<shell::FolderPickerAnswer> answer);
  void push_path(std::string path) {
    push(shell::FolderPickerAnswer{shell::FolderPickerAnswer::Kind::path, std::move(path)});
  }
  void push_dismissed() { push(shell::FolderPickerAnswer{}); }
  // Keeps the next request's callback without answering and then drops it,
  // as a dialog torn down with its application would.
  void push_dropped();

  void pick_folder(shell::FolderPickerRequest request, shell::FolderPickerDone done) override;

  std::vector<shell::FolderPickerRequest> requests() const;

 private:
  struct Step {
    bool drop = false;
    std::optional<shell::FolderPickerAnswer> answer;
  };
  mutable std::mutex mutex_;
  std::deque<Step> script_;
  std::vector<shell::FolderPickerRequest> requests_;
};

}  // namespace korvelin::testing
