#pragma once

#include <string_view>

namespace korvelin {

// The 36-character text form of a UUID: five groups of 8, 4, 4, 4 and 12
// hexadecimal digits (either case) joined by "-". Checked byte by byte.
bool is_uuid_text(std::string_view text);

}  // namespace korvelin
