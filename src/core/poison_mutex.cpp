/*
 * Logs the lock's name before aborting, since abort does not unwind the stack.
 */
#include "core/poison_mutex.h"

#include <cstdlib>
#include <string>

#include "core/log.h"

namespace korvelin {

void fatal_poisoned_lock(std::string_view name) {
  diag_line("fatal: " + std::string(name) + " poisoned");
  std::abort();
}

}  // namespace korvelin
