// A launcher stand-in for the end-to-end update test: it is installed into a
// prefix by the installer under test, and from there runs the update
// commands against the API double, as the front end would: update_check,
// update_download, update_install. When the installer starts, the updater
// component ends this process with exit code 0.
//
//   korvelin-update-driver <double CA file> <double port> <public key setting>
//
// Other exit codes: 2 bad arguments, 3 a command answered something else
// than the next step.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "commands/dispatcher.h"
#include "shell/headless_shell.h"
#include "app/updater_host.h"
#include "updater/https_updater.h"
#include "updater/update_state.h"

namespace {

using namespace korvelin;

std::string call(shell::HeadlessApp& app, const std::string& command) {
  auto reply = app.invoke("main", command, Json::object());
  while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) app.pump();
  auto answer = reply.get();
  return (answer.ok ? "" : "rejected ") + answer.json;
}

bool expect_state(const std::string& answer, const std::string& state) {
  if (answer.starts_with("{\"state\":\"" + state + "\"")) return true;
  std::cerr << "[update-driver] expected " << state << ", got " << answer << std::endl;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::ifstream ca_file(argv[1], std::ios::binary);
  std::stringstream ca;
  ca << ca_file.rdbuf();
  const long port = std::strtol(argv[2], nullptr, 10);
  if (!ca_file || port <= 0 || port > 65535) return 2;

  HttpWiring wiring;
  wiring.extra_ca_pem = ca.str();
  wiring.connect_to.push_back({"api.korvelin.test", 443, "127.0.0.1", static_cast<uint16_t>(port)});
  OrderedJson settings = OrderedJson::object();
  settings["endpoints"] = OrderedJson::array(
      {"https://api.korvelin.test/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}"});
  settings["pubkey"] = argv[3];
  settings["windows"] = {{"installMode", "quiet"}};

  shell::ShellSetup setup;
  setup.components.manage(new_https_updater_component(launcher_updater_host(std::move(settings), std::move(wiring))));
  setup.states.manage(new_update_state());
  setup.invoke_handler = handle_ipc_invoke;
  auto app = shell::HeadlessShell({{"main"}, std::nullopt}).build_headless(std::move(setup));
  if (!app->start({})) return 3;

  if (!expect_state(call(*app, "update_check"), "available")) return 3;
  if (!expect_state(call(*app, "update_download"), "ready")) return 3;
  const std::string answer = call(*app, "update_install");
  std::cerr << "[update-driver] install answered " << answer << std::endl;
  return 3;
}
