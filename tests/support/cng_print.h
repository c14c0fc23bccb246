#pragma once

#include <ostream>

#include "api/identity/platform_key.h"

namespace korvelin {

// Lets test failures show errors as text.
inline void PrintTo(const CngError& error, std::ostream* out) { *out << error.text(); }
inline void PrintTo(const NativeError& error, std::ostream* out) { *out << debug_text(error); }

}  // namespace korvelin
