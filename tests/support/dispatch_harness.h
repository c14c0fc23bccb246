#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "api/state/api_state.h"
#include "core/json.h"
#include "shell/headless_shell.h"
#include "support/scripted_folder_picker.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin::testing {

// A headless application with the dispatcher as its invoke handler and the
// three managed states of normal mode, driven from the test's thread.
class DispatchHarness {
 public:
  struct Options {
    bool manage_api_state = true;
    bool manage_update_state = true;
  };

  DispatchHarness();
  explicit DispatchHarness(Options options);

  // Invokes from the window "main" and waits for the answer.
  shell::InvokeReply call(const std::string& command, Json payload = Json::object());

  shell::HeadlessApp& app() { return *app_; }
  std::shared_ptr<ApiState> api_state;
  std::shared_ptr<UpdateState> update_state;
  std::shared_ptr<ExitUpdateState> exit_state;
  // The application's folder picker; with nothing scripted every dialog
  // counts as dismissed.
  std::shared_ptr<ScriptedFolderPicker> picker = std::make_shared<ScriptedFolderPicker>();

 private:
  std::unique_ptr<shell::HeadlessApp> app_;
};

// The error envelope text for a code and message without technical text.
std::string envelope(const std::string& code, const std::string& message);

}  // namespace korvelin::testing
