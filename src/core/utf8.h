#pragma once

// The one UTF-8 decoder and encoder of the launcher. Overlong forms,
// surrogates and values past U+10FFFF are invalid everywhere.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate).
inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes the sequence at text[i] (i < text.size()) and advances i past it.
// An invalid sequence answers nullopt and advances i past its longest
// invalid prefix, at least one byte.
std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& i);

// Code points of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::u32string> decode_utf8(std::string_view text);

// The same check without building a decoded copy (the text may be a secret).
bool is_valid_utf8(std::string_view text);

// The same, with every invalid sequence replaced by U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);

std::string encode_utf8(std::u32string_view text);

}  // namespace korvelin
