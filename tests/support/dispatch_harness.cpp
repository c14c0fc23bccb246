#include "support/dispatch_harness.h"

#include <stdexcept>

#include "commands/dispatcher.h"
#include "support/api_state_fixture.h"

namespace korvelin::testing {

DispatchHarness::DispatchHarness() : DispatchHarness(Options{}) {}

DispatchHarness::DispatchHarness(Options options) {
  shell::ShellSetup setup;
  api_state = make_test_api_state();
  update_state = new_update_state();
  exit_state = std::make_shared<ExitUpdateState>();
  if (options.manage_api_state) setup.states.manage(api_state);
  if (options.manage_update_state) setup.states.manage(update_state);
  setup.states.manage(exit_state);
  setup.invoke_handler = handle_ipc_invoke;
  app_ = shell::HeadlessShell({{"main"}, std::nullopt, picker}).build_headless(std::move(setup));
  if (!app_->start({})) throw std::runtime_error("headless start failed");
}

shell::InvokeReply DispatchHarness::call(const std::string& command, Json payload) {
  auto reply = app_->invoke("main", command, std::move(payload));
  app_->pump();
  if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    throw std::runtime_error("no answer to " + command);
  }
  return reply.get();
}

std::string envelope(const std::string& code, const std::string& message) {
  return R"({"code":")" + code + R"(","message":")" + message + R"(","technical":null})";
}

}  // namespace korvelin::testing
