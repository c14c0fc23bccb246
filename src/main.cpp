#include "app/shell_factory.h"
#include "app/startup.h"

int main() {
  korvelin::StartupOptions options;
  options.make_shell = korvelin::make_launcher_shell;
  options.services = korvelin::launcher_hook_services();
  korvelin::launcher_main(options);
}
