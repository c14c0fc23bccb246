#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin::platform {
inline constexpr std::string_view kAppStorageUnavailableMessage = "Windows application storage is unavailable.";

// The user's local application-data folder: $XDG_DATA_HOME, else
// $HOME/.local/share. Each is used only when set to an absolute path; with
// neither the answer is native_unavailable. Read afresh on every call; the
// folder is neither created nor checked here.
Result<std::string> local_app_data_folder();

// The launcher's own data folder, "KorvelinLauncher" in the local
// application-data folder: private to the user, with every folder in it
// (the folder walks make them so). Neither created nor checked here.
Result<std::string> launcher_data_folder();

// The downloads state folder, "KorvelinLauncher/downloads" in the local
// application-data folder: the download history and the content lane store
// live there. Neither created nor checked here.
Result<std::string> downloads_state_dir();

}  // namespace korvelin::platform
