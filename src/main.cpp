#include <cstdlib>

#include "app/shell_factory.h"
#include "app/startup.h"

int main() {
  // The TPM libraries write their own error lines to standard error unless told otherwise;
  // the launcher reports TPM failures in its own diagnostic lines. Set before any thread
  // exists, and only when the user has not chosen a level.
  ::setenv("TSS2_LOG", "all+none", 0);

  korvelin::StartupOptions options;
  options.make_shell = korvelin::make_launcher_shell;
  options.services = korvelin::launcher_hook_services();
  korvelin::launcher_main(options);
}
