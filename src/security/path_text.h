#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace korvelin {

// Text of a path for checks and answers: invalid UTF-8 replaced by U+FFFD.
std::string lossy_path_text(std::string_view path);

}  // namespace korvelin
