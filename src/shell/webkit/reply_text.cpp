#include "shell/webkit/reply_text.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/utf8.h"

namespace korvelin::shell {
namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr uint64_t kHighBits = 0x8080808080808080ull;

uint64_t word_at(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The first byte at or after `from` with its high bit set, or the end.
std::size_t next_non_ascii(std::string_view text, std::size_t from) {
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    if (word_at(text.data() + i) & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// What the bytes from `from` on hold: every byte with the high bit set, the
// lead bytes among them (one per character) and the lead bytes of four-byte
// sequences (characters above U+FFFF).
struct NonAscii {
  std::size_t bytes = 0, leads = 0, long_leads = 0;
};

NonAscii count_non_ascii(std::string_view text, std::size_t from) {
  const auto high = [](uint64_t w) { return static_cast<std::size_t>(std::popcount(w & kHighBits)); };
  NonAscii count;
  std::size_t i = from;
  for (; i + 8 <= text.size(); i += 8) {
    const uint64_t w = word_at(text.data() + i);
    if (!(w & kHighBits)) continue;
    count.bytes += high(w);
    count.leads += high(w & (w << 1));                                // 11xxxxxx
    count.long_leads += high(w & (w << 1) & (w << 2) & (w << 3));  // 1111xxxx
  }
  for (; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    count.bytes += b >> 7;
    count.leads += b >= 0xC0;
    count.long_leads += b >= 0xF0;
  }
  return count;
}

char* put_unit(char* out, char32_t unit) {
  *out++ = '\\';
  *out++ = 'u';
  *out++ = kHex[(unit >> 12) & 0xF];
  *out++ = kHex[(unit >> 8) & 0xF];
  *out++ = kHex[(unit >> 4) & 0xF];
  *out++ = kHex[unit & 0xF];
  return out;
}

}  // namespace

void escape_non_ascii_json(std::string& json) {
  const std::string_view text(json);
  const std::size_t first = next_non_ascii(text, 0);
  if (first == text.size()) return;

  // Escapes take six bytes a character (twelve above U+FFFF) where the
  // two-byte string takes two (four), and two for every ASCII byte too: a
  // text that is mostly other characters stays as it is.
  const NonAscii other = count_non_ascii(text, first);
  const std::size_t ascii = text.size() - other.bytes;
  if (4 * (other.leads + other.long_leads) > ascii) return;

  // A byte of a sequence becomes at most six: two bytes give one escape,
  // four bytes two, and an invalid byte on its own one.
  const std::size_t bound = text.size() + 5 * other.bytes;
  std::string out;
  out.resize_and_overwrite(bound, [&](char* buffer, std::size_t) {
    std::memcpy(buffer, text.data(), first);
    char* at = buffer + first;
    std::size_t i = first;
    while (i < text.size()) {
      if (static_cast<unsigned char>(text[i]) < 0x80) {
        const std::size_t stop = next_non_ascii(text, i);
        std::memcpy(at, text.data() + i, stop - i);
        at += stop - i;
        i = stop;
        continue;
      }
      const auto decoded = decode_utf8_at(text, i);
      char32_t value = decoded ? *decoded : char32_t{0xFFFD};
      if (value > 0xFFFF) {
        value -= 0x10000;
        at = put_unit(at, 0xD800 + (value >> 10));
        at = put_unit(at, 0xDC00 + (value & 0x3FF));
      } else {
        at = put_unit(at, value);
      }
    }
    return static_cast<std::size_t>(at - buffer);
  });
  json = std::move(out);
}

}  // namespace korvelin::shell
