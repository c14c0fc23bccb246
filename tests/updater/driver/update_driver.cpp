// A launcher stand-in for the end-to-end update tests: it is installed into a
// prefix by the installer under test, and from there runs the update
// commands against the API double as the window does: update_check, then,
// when a release is available, update_download and update_install. Once the
// release is installed, the updater component ends this process with exit
// code 0 and the installed stand-in starts again. A stand-in whose check
// finds no newer release writes its own version and "up_to_date" into the
// report file and ends with 0: that is what the restarted copy does.
// An install that fails leaves this process running: with a retry file
// named, it writes its update status into the report file with ".failed"
// added, waits until the retry file exists and installs again, as a user
// who presses "Restart to update" once more.
//
// Everything comes from the environment, since the installed copy starts
// with no arguments and the launcher's environment:
//   KORVELIN_TEST_DOUBLE_CA     file with the double's CA certificate
//   KORVELIN_TEST_DOUBLE_PORT   the double's loopback port
//   KORVELIN_TEST_UPDATE_KEY    the updater's public key setting
//   KORVELIN_TEST_REPORT        the report file
//   KORVELIN_TEST_RETRY_FILE    optional: the retry file
//
// Other exit codes: 2 bad settings, 3 a command answered something else
// than the next step, 4 no retry file within a minute.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/updater_host.h"
#include "commands/dispatcher.h"
#include "core/version.h"
#include "shell/headless_shell.h"
#include "updater/https_updater.h"
#include "updater/update_state.h"

namespace {

using namespace korvelin;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string call(shell::HeadlessApp& app, const std::string& command) {
  auto reply = app.invoke("main", command, Json::object());
  while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) app.pump();
  auto answer = reply.get();
  return (answer.ok ? "" : "rejected ") + answer.json;
}

bool has_state(const std::string& answer, const std::string& state) {
  return answer.starts_with("{\"state\":\"" + state + "\"");
}

int refuse(const std::string& expected, const std::string& answer) {
  std::cerr << "[update-driver] expected " << expected << ", got " << answer << std::endl;
  return 3;
}

}  // namespace

int main() {
  std::ifstream ca_file(env_text("KORVELIN_TEST_DOUBLE_CA"), std::ios::binary);
  std::stringstream ca;
  ca << ca_file.rdbuf();
  const long port = std::strtol(env_text("KORVELIN_TEST_DOUBLE_PORT").c_str(), nullptr, 10);
  const std::string report = env_text("KORVELIN_TEST_REPORT");
  if (!ca_file || port <= 0 || port > 65535 || report.empty()) return 2;

  HttpWiring wiring;
  wiring.extra_ca_pem = ca.str();
  wiring.connect_to.push_back({"api.korvelin.test", 443, "127.0.0.1", static_cast<uint16_t>(port)});
  OrderedJson settings = OrderedJson::object();
  settings["endpoints"] = OrderedJson::array(
      {"https://api.korvelin.test/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}"});
  settings["pubkey"] = env_text("KORVELIN_TEST_UPDATE_KEY");
  settings["windows"] = {{"installMode", "quiet"}};

  shell::ShellSetup setup;
  setup.components.manage(new_https_updater_component(launcher_updater_host(std::move(settings), std::move(wiring))));
  setup.states.manage(new_update_state());
  setup.invoke_handler = handle_ipc_invoke;
  auto app = shell::HeadlessShell({{"main"}, std::nullopt}).build_headless(std::move(setup));
  if (!app->start({})) return 3;

  const std::string checked = call(*app, "update_check");
  if (has_state(checked, "up_to_date")) {
    std::ofstream(report) << version_text() << " up_to_date\n";
    return 0;
  }
  if (!has_state(checked, "available")) return refuse("available", checked);
  const std::string downloaded = call(*app, "update_download");
  if (!has_state(downloaded, "ready")) return refuse("ready", downloaded);
  const std::string failed = call(*app, "update_install");
  const std::string retry = env_text("KORVELIN_TEST_RETRY_FILE");
  if (retry.empty()) return refuse("the release to be installed", failed);
  std::ofstream(report + ".failed.part") << call(*app, "update_status");
  std::rename((report + ".failed.part").c_str(), (report + ".failed").c_str());
  for (int waited = 0; !std::ifstream(retry); ++waited) {
    if (waited == 6000) return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return refuse("the release to be installed on the second try", call(*app, "update_install"));
}
