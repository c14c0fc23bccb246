#pragma once

#include <string>
#include <string_view>

namespace korvelin {

// Full Unicode lower-casing (one code point may become several).
std::u32string unicode_lower(std::u32string_view text);

}  // namespace korvelin
