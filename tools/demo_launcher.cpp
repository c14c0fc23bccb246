// The launcher of the local demo build. It is the normal launcher with one
// difference fixed at construction time: its HTTP clients send connections
// for the compiled-in origin's host (port 443) to the local API simulator's
// loopback port and trust the CA the simulator wrote at its start. The
// origin itself keeps its production form (https, a host, no port). Its
// updater trusts the demo's own update key, with which the simulator signs its
// release, instead of the production key.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/hooks.h"
#include "app/shell_factory.h"
#include "app/startup.h"
#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/base64.h"
#include "core/error.h"

#ifndef KORVELIN_DEMO_CA_FILE
#error "the demo launcher needs KORVELIN_DEMO_CA_FILE"
#endif
#ifndef KORVELIN_DEMO_PORT
#error "the demo launcher needs KORVELIN_DEMO_PORT"
#endif
#if !defined(KORVELIN_DEMO_UPDATE_KEY_COMMENT) || !defined(KORVELIN_DEMO_UPDATE_KEY_LINE)
#error "the demo launcher needs the demo update key"
#endif

int main() {
  std::ifstream ca_file(KORVELIN_DEMO_CA_FILE, std::ios::binary);
  std::stringstream ca;
  ca << ca_file.rdbuf();
  if (!ca_file || ca.str().empty()) {
    std::cerr << "The demo launcher needs the API simulator running: " << KORVELIN_DEMO_CA_FILE << " is missing\n";
    return 1;
  }
  std::string host(korvelin::production_api_origin());
  host.erase(0, std::string_view("https://").size());

  korvelin::StartupOptions options;
  options.make_shell = korvelin::make_launcher_shell;
  options.services = korvelin::launcher_hook_services();
  options.wiring.extra_ca_pem = ca.str();
  options.wiring.connect_to.push_back({host, 443, "127.0.0.1", static_cast<uint16_t>(KORVELIN_DEMO_PORT)});
  options.build_context = []() -> korvelin::TextResult<korvelin::GeneratedContext> {
    korvelin::GeneratedContext context =
        KORVELIN_TRY(korvelin::build_generated_context(korvelin::embedded_asset_table()));
    const std::string key_file = std::string(KORVELIN_DEMO_UPDATE_KEY_COMMENT) + "\n" + KORVELIN_DEMO_UPDATE_KEY_LINE + "\n";
    context.config.plugins["updater"]["pubkey"] = korvelin::encode_base64(korvelin::as_bytes(key_file));
    return context;
  };
  korvelin::launcher_main(options);
}
