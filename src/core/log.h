#pragma once

#include <string_view>

namespace korvelin {

// Writes one diagnostic line to standard error with a single write, so lines
// from different threads never interleave. A missing or broken standard error
// loses the line without affecting the caller.
void diag_line(std::string_view line);

}  // namespace korvelin
