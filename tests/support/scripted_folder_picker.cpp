/*
 * Hands out prepared answers one per request, in the order they were pushed, and keeps each
 * request for the test to inspect.
 */
#include "support/scripted_folder_picker.h"

namespace korvelin::testing {

void ScriptedFolderPicker::push(std::optional<shell::FolderPickerAnswer> answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(Step{false, std::move(answer)});
}

void ScriptedFolderPicker::push_dropped() {
  std::lock_guard lock(mutex_);
  script_.push_back(Step{true, std::nullopt});
}

void ScriptedFolderPicker::pick_folder(shell::FolderPickerRequest request, shell::FolderPickerDone done) {
  Step step{false, shell::FolderPickerAnswer{}};
  {
    // The lock ends before the callback runs, so a callback may call push() or pick_folder() again
    // without deadlocking on this non-recursive mutex.
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (!script_.empty()) {
      step = std::move(script_.front());
      script_.pop_front();
    }
  }
  if (step.drop) return;  // `done` goes away unanswered
  done(std::move(step.answer));
}

std::vector<shell::FolderPickerRequest> ScriptedFolderPicker::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace korvelin::testing
