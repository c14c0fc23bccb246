#include "core/unicode_space.h"

#include <cstdint>

#include "core/utf8.h"

namespace korvelin {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    size_t next = begin;
    const auto c = decode_utf8_at(utf8, next);
    if (!c || !is_unicode_white_space(*c)) break;
    begin = next;
  }
  size_t end = utf8.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    size_t next = start;
    const auto c = decode_utf8_at(utf8, next);
    if (!c || next != end || !is_unicode_white_space(*c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace korvelin
