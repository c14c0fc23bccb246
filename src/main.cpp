#include "app/shell_factory.h"
#include "app/startup.h"

int main() {
  korvelin::StartupOptions options;
  options.make_shell = korvelin::make_launcher_shell;
  korvelin::launcher_main(options);
}
