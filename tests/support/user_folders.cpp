/*
 * Points the two XDG variables into one temporary folder and stores protected files there.
 */
#include "support/user_folders.h"

#include <filesystem>

#include "api/identity/device_identity.h"
#include "core/base64.h"

namespace korvelin::testing {

// dir is declared first, so it exists when the other two members take their paths from it.
UserFolders::UserFolders() : data("XDG_DATA_HOME", dir.join("data")), config("XDG_CONFIG_HOME", dir.join("config")) {}

bool UserFolders::write_protected(std::string_view relative, std::span<const uint8_t> plaintext) const {
  auto blob = dpapi_transform(plaintext, DpapiDirection::protect);
  if (!blob) return false;
  // TempDir::write does not create folders.
  std::filesystem::create_directories(std::filesystem::path(dir.join(relative)).parent_path());
  dir.write(relative, encode_base64(*blob));
  return true;
}

}  // namespace korvelin::testing
