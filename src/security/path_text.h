#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

// Code points of UTF-8 text; nullopt when the text is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF are invalid).
std::optional<std::u32string> decode_utf8(std::string_view text);

// The same check without building a decoded copy (the text may be a secret).
bool is_valid_utf8(std::string_view text);

// The same, with every invalid sequence replaced by U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);

std::string encode_utf8(std::u32string_view text);

// Full Unicode lower-casing (one code point may become several).
std::u32string unicode_lower(std::u32string_view text);

}  // namespace korvelin
