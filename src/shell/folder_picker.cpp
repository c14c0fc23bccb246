#include "shell/folder_picker.h"

namespace korvelin::shell {

void DismissingFolderPicker::pick_folder(FolderPickerRequest, FolderPickerDone done) { done(FolderPickerAnswer{}); }

}  // namespace korvelin::shell
