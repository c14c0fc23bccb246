#include "core/utf8.h"

namespace korvelin {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<char32_t> decode_utf8_at(std::string_view text, std::size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return std::nullopt;
  }
  size_t k = i + 1;
  for (; k < i + length; ++k) {
    if (k >= text.size() || (byte(k) & 0xC0) != 0x80) break;
    value = (value << 6) | (byte(k) & 0x3F);
  }
  if (k != i + length || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    i = k > i + 1 ? k : i + 1;
    return std::nullopt;
  }
  i = k;
  return value;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = decode_utf8_at(text, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!decode_utf8_at(text, i)) return false;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(decode_utf8_at(text, i).value_or(kReplacement));
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace korvelin
