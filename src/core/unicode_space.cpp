#include "core/unicode_space.h"

#include <cstdint>

namespace korvelin {
namespace {

// Length of the sequence that starts with this lead byte (valid UTF-8 assumed).
size_t sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

char32_t code_point_at(std::string_view text, size_t pos, size_t len) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[pos + i]); };
  switch (len) {
    case 1: return byte(0);
    case 2: return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 | (char32_t{byte(2)} & 0x3F) << 6 |
             (byte(3) & 0x3F);
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    const size_t len = sequence_length(static_cast<uint8_t>(utf8[begin]));
    if (begin + len > utf8.size() || !is_unicode_white_space(code_point_at(utf8, begin, len))) break;
    begin += len;
  }
  size_t end = utf8.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(utf8[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_white_space(code_point_at(utf8, start, end - start))) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace korvelin
