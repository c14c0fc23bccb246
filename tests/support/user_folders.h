#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace korvelin::testing {

// A user's own folders inside a fresh temporary folder: local application
// data at "data" (XDG_DATA_HOME) and configuration, which holds the data
// protection key, at "config" (XDG_CONFIG_HOME). Both variables are put back
// when the object goes away.
class UserFolders {
 public:
  UserFolders();

  TempDir dir;
  ScopedEnv data;
  ScopedEnv config;

  // Writes the protected form of `plaintext` as base64 text at `relative`
  // (folders created). Answers false when protecting failed.
  bool write_protected(std::string_view relative, std::span<const uint8_t> plaintext) const;
};

}  // namespace korvelin::testing
