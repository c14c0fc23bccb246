#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/utf8.h"

namespace korvelin {

// Full Unicode lower-casing (one code point may become several).
std::u32string unicode_lower(std::u32string_view text);

}  // namespace korvelin
