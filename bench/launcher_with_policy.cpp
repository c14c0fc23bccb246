// The launcher exactly as src/main.cpp starts it, except that the window's
// hardware-acceleration policy is chosen on the command line, so the start-up
// benchmark can measure the launcher's own pages under both policies:
//
//   korvelin_launcher_with_policy [--acceleration default|always|never]
//   korvelin_launcher_with_policy --print-default-acceleration
//
// "default" is the policy the launcher ships with; the second form prints it.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/shell_factory.h"
#include "app/startup.h"
#include "shell/webkit/webkit_shell.h"

int main(int argc, char** argv) {
  korvelin::shell::WebKitShellOptions shell_options;
  if (argc == 2 && std::string_view(argv[1]) == "--print-default-acceleration") {
    std::puts(shell_options.hardware_acceleration ? "always" : "never");
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--acceleration") {
    const std::string_view value = argv[2];
    if (value == "always") {
      shell_options.hardware_acceleration = true;
    } else if (value == "never") {
      shell_options.hardware_acceleration = false;
    } else if (value != "default") {
      std::fprintf(stderr, "launcher_with_policy: --acceleration takes default, always or never\n");
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--acceleration default|always|never]\n", argv[0]);
    return 2;
  }
  ::setenv("TSS2_LOG", "all+none", 0);

  korvelin::StartupOptions options;
  options.make_shell = korvelin::launcher_shell_factory(shell_options);
  options.services = korvelin::launcher_hook_services();
  korvelin::launcher_main(options);
}
