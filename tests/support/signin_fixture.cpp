/*
 * Builds launcher states that talk to an API double running the sign-in model with one known
 * account. The constructor starts the double, installs the model on it and adds the account; the
 * state builders then vary only the base address and the wiring. They share one root folder, so a
 * second state stands where the first one did.
 */
#include "support/signin_fixture.h"

#include <sys/stat.h>

#include <cstdlib>

namespace korvelin::testing {

namespace {

std::unique_ptr<ApiState> state_for(const std::string& base, const HttpWiring& wiring, const std::string& root) {
  auto client = HttpClient::api(wiring);
  if (!client) std::abort();
  // One client fills all four slots, so each kind of call uses the same wiring and the limits of
  // the api profile.
  return std::make_unique<ApiState>(base, kTestProductionOrigin, ApiClients{*client, *client, *client, *client}, root);
}

}  // namespace

SignInWorld::SignInWorld(AuthModelOptions options) : model(std::move(options)) {
  auto started = ApiDouble::start();
  if (!started) std::abort();
  server = std::move(*started);
  // The model needs a running double to install on. The server member is declared last and so
  // destroyed first, before the model and the folders.
  model.install(*server);
  model.add_account({"", kAliceName, kAliceEmail, kAlicePassword});
}

std::unique_ptr<ApiState> SignInWorld::new_state() const {
  return state_for(server->base_url(), server->wiring(), folders.dir.join("zel"));
}

std::unique_ptr<ApiState> SignInWorld::demo_state() const {
  return state_for("https://api.korvelin.test", server->wiring_for_host("api.korvelin.test"), folders.dir.join("zel"));
}

std::unique_ptr<ApiState> SignInWorld::unreachable_state() const {
  // Port 9 (discard) on loopback: nothing listens there on a test machine.
  return state_for("https://127.0.0.1:9", server->wiring(), folders.dir.join("zel"));
}

std::string SignInWorld::in_data(std::string_view relative) const {
  // "data/" has to match the folder that UserFolders puts in XDG_DATA_HOME.
  return folders.dir.join("data/" + std::string(relative));
}

std::string SignInWorld::session_file() const { return in_data("KorvelinLauncher/v2/launcher-session.dpapi"); }

bool SignInWorld::session_file_exists() const {
  struct stat info {};
  return ::stat(session_file().c_str(), &info) == 0;
}

size_t SignInWorld::requests_to(std::string_view path) const {
  size_t count = 0;
  for (const DoubleRequest& request : server->journal()) count += request.path == path ? 1 : 0;
  return count;
}

}  // namespace korvelin::testing
