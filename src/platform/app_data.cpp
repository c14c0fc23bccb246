#include "platform/app_data.h"

#include "platform/file_system.h"

namespace korvelin::platform {

namespace {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  return path;
}

}  // namespace

Result<std::string> local_app_data_folder() {
  if (auto data_home = environment_value("XDG_DATA_HOME"); data_home && data_home->starts_with('/')) {
    return without_trailing_slashes(std::move(*data_home));
  }
  if (auto home = environment_value("HOME"); home && home->starts_with('/')) {
    std::string base = without_trailing_slashes(std::move(*home));
    return (base == "/" ? "" : base) + "/.local/share";
  }
  return fail(ErrorCode::native_unavailable, kAppStorageUnavailableMessage);
}

Result<std::string> launcher_data_folder() {
  return KORVELIN_TRY(local_app_data_folder()) + "/KorvelinLauncher";
}

Result<std::string> downloads_state_dir() {
  return KORVELIN_TRY(launcher_data_folder()) + "/downloads";
}

}  // namespace korvelin::platform
