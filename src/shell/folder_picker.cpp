#include "shell/folder_picker.h"

namespace korvelin::shell {

void ScriptedFolderPicker::push(std::optional<FolderPickerAnswer> answer) {
  std::lock_guard lock(mutex_);
  script_.push_back(Step{false, std::move(answer)});
}

void ScriptedFolderPicker::push_dropped() {
  std::lock_guard lock(mutex_);
  script_.push_back(Step{true, std::nullopt});
}

void ScriptedFolderPicker::pick_folder(FolderPickerRequest request, FolderPickerDone done) {
  Step step{false, FolderPickerAnswer{}};
  {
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

std::vector<FolderPickerRequest> ScriptedFolderPicker::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace korvelin::shell
