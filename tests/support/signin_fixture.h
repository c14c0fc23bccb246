#pragma once

// A signed-out launcher against the API double's sign-in model, with its
// data and configuration folders in a fresh temporary folder.

#include <memory>
#include <string>

#include "api/state/api_state.h"
#include "sim/api_double.h"
#include "sim/auth_model.h"
#include "support/user_folders.h"

namespace korvelin::testing {

inline constexpr const char* kTestProductionOrigin = "https://launcher-api.korvelin.net";
inline constexpr const char* kAliceName = "alice";
inline constexpr const char* kAliceEmail = "alice@example.com";
inline constexpr const char* kAlicePassword = "correct horse battery";

class SignInWorld {
 public:
  explicit SignInWorld(AuthModelOptions options = {});

  // A new launcher state on the same data folder, as after a restart.
  std::unique_ptr<ApiState> new_state() const;
  // The same as the demo build wires it: the origin has the production form
  // (https, a host, no port) and its port 443 is mapped to the double.
  std::unique_ptr<ApiState> demo_state() const;
  // The same, with its clients pointed at a port where nothing listens.
  std::unique_ptr<ApiState> unreachable_state() const;

  std::string session_file() const;
  bool session_file_exists() const;
  // Requests the double received for `path`.
  size_t requests_to(std::string_view path) const;

  // A path inside the local application-data folder.
  std::string in_data(std::string_view relative) const;

  UserFolders folders;
  AuthModel model;
  std::unique_ptr<ApiDouble> server;
};

}  // namespace korvelin::testing
