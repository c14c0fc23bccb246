#pragma once

#include <string_view>

namespace korvelin {

// Unicode White_Space: tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end. The text must be valid
// UTF-8 (check it first); the byte-order mark is not white space.
std::string_view trim_unicode_white_space(std::string_view utf8);

}  // namespace korvelin
