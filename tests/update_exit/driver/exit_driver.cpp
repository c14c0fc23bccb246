// A launcher stand-in for the end-to-end tests of the update on exit: the
// launcher's own start-up in both process modes, with the headless shell in
// place of the window and the updater and API clients wired to the API
// double. Installed into a prefix by a real installer, it finds the
// double's release, is closed, starts its helper copy (the same executable,
// no arguments) and exits; the helper installs the release.
//
// Everything comes from the environment, since the helper copy is started
// with no arguments and the launcher's environment:
//   KORVELIN_TEST_DOUBLE_CA     file with the double's CA certificate
//   KORVELIN_TEST_DOUBLE_PORT   the double's loopback port
//   KORVELIN_TEST_UPDATE_KEY    the updater's public key setting
//   KORVELIN_TEST_EXIT_STEPS    what the stand-in front end does in normal
//                               mode, comma-separated: "check", "download",
//                               then "close" (the window "main") or "exit"
//                               (an exit request without a code)
//   KORVELIN_TEST_PARENT_WAIT_MS  the helper's wait for its parent
// Exit codes besides the launcher's own: 2 bad settings, 3 a step answered
// something else than expected.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/hooks.h"
#include "app/shell_factory.h"
#include "app/startup.h"
#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "shell/headless_shell.h"

namespace {

using namespace korvelin;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::vector<std::string> split_steps(const std::string& text) {
  std::vector<std::string> steps;
  std::stringstream in(text);
  for (std::string step; std::getline(in, step, ',');) {
    if (!step.empty()) steps.push_back(step);
  }
  return steps;
}

[[noreturn]] void fail_step(const std::string& step, const std::string& answer) {
  std::cerr << "[exit-driver] " << step << " answered " << answer << std::endl;
  std::fflush(nullptr);
  std::_Exit(3);
}

// Plays the front end and the user: runs the update commands, then closes.
void drive(shell::HeadlessApp* app, std::vector<std::string> steps) {
  const std::pair<const char*, const char*> commands[] = {{"check", "available"}, {"download", "ready"}};
  for (const auto& step : steps) {
    if (step == "close") {
      app->request_close("main");
      continue;
    }
    if (step == "exit") {
      app->request_exit(std::nullopt);
      continue;
    }
    bool known = false;
    for (const auto& [name, state] : commands) {
      if (step != name) continue;
      known = true;
      auto answer = app->invoke("main", "update_" + step, Json::object()).get();
      if (!answer.ok || !answer.json.starts_with("{\"state\":\"" + std::string(state) + "\"")) {
        fail_step(step, answer.json);
      }
    }
    if (!known) fail_step(step, "an unknown step");
  }
}

// The headless shell of normal mode, with the stand-in front end started
// once the application is set up.
class DrivenShell final : public shell::Shell {
 public:
  DrivenShell(GeneratedContext context, std::vector<std::string> steps)
      : context_(std::move(context)), steps_(std::move(steps)) {}

  TextResult<std::unique_ptr<shell::ShellApp>> build(shell::ShellSetup setup) override {
    auto app = shell::HeadlessShell(headless_config_from(context_), headless_commands_from(context_))
                   .build_headless(std::move(setup_with_driver(std::move(setup))));
    app_ = app.get();
    return app;
  }

 private:
  shell::ShellSetup setup_with_driver(shell::ShellSetup setup) {
    setup.setup.push_back([this](const shell::AppHandle&) -> TextResult<void> {
      // The process ends with the loop, whatever the driver does then.
      std::thread(drive, app_, steps_).detach();
      return {};
    });
    return setup;
  }

  GeneratedContext context_;
  std::vector<std::string> steps_;
  shell::HeadlessApp* app_ = nullptr;
};

}  // namespace

int main() {
  std::ifstream ca_file(env_text("KORVELIN_TEST_DOUBLE_CA"), std::ios::binary);
  std::stringstream ca;
  ca << ca_file.rdbuf();
  const long port = std::strtol(env_text("KORVELIN_TEST_DOUBLE_PORT").c_str(), nullptr, 10);
  const std::string key = env_text("KORVELIN_TEST_UPDATE_KEY");
  if (!ca_file || ca.str().empty() || port <= 0 || port > 65535 || key.empty()) return 2;
  std::string host(production_api_origin());
  host.erase(0, std::string_view("https://").size());

  StartupOptions options;
  options.services = launcher_hook_services();
  options.wiring.extra_ca_pem = ca.str();
  options.wiring.connect_to.push_back({host, 443, "127.0.0.1", static_cast<uint16_t>(port)});
  options.build_context = [key]() -> TextResult<GeneratedContext> {
    auto context = build_generated_context(embedded_asset_table());
    if (context) context->config.plugins["updater"]["pubkey"] = key;
    return context;
  };
  if (const std::string wait = env_text("KORVELIN_TEST_PARENT_WAIT_MS"); !wait.empty()) {
    options.helper_parent_wait = std::chrono::milliseconds(std::strtol(wait.c_str(), nullptr, 10));
  }
  const auto steps = split_steps(env_text("KORVELIN_TEST_EXIT_STEPS"));
  options.make_shell = [steps](GeneratedContext context, ProcessMode mode) -> std::unique_ptr<shell::Shell> {
    if (mode == ProcessMode::helper) return make_launcher_shell(std::move(context), mode);
    return std::make_unique<DrivenShell>(std::move(context), steps);
  };
  launcher_main(options);
}
