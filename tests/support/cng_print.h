#pragma once

#include <ostream>

#include "api/platform_key.h"

namespace korvelin {

// Lets test failures show a CngError as its text form.
inline void PrintTo(const CngError& error, std::ostream* out) { *out << error.text(); }

}  // namespace korvelin
