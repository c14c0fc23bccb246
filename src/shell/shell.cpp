/*
 * Writes one fatal line naming the type, then aborts the process without returning.
 */
#include "shell/shell.h"

#include <cstdlib>

#include "core/log.h"

namespace korvelin::shell {

void abort_unmanaged_state(std::string_view type_name) {
  diag_line("fatal: " + std::string(type_name) + " is not managed");
  std::abort();
}

}  // namespace korvelin::shell
