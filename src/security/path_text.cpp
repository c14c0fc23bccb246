#include "security/path_text.h"

#include <locale.h>
#include <wctype.h>

#include "core/utf8.h"

namespace korvelin {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at text[i]; answers the code point and advances i, or
// answers nullopt and advances i past the longest invalid prefix.
std::optional<char32_t> decode_one(std::string_view text, size_t& i) {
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

locale_t utf8_ctype() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t simple_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  const locale_t locale = utf8_ctype();
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const locale_t locale = utf8_ctype();
  if (locale == static_cast<locale_t>(0)) return false;
  const auto w = static_cast<wint_t>(c);
  return iswupper_l(w, locale) || iswlower_l(w, locale);
}

}  // namespace

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto c = decode_one(text, i);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (!decode_one(text, i)) return false;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) out.push_back(decode_one(text, i).value_or(kReplacement));
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string unicode_lower(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == 0x0130) {
      // Capital I with dot above lowers to "i" and a combining dot.
      out.push_back(U'i');
      out.push_back(0x0307);
    } else if (c == 0x03A3) {
      // Capital sigma takes its final form at the end of a word.
      const bool after_letter = i > 0 && is_cased(text[i - 1]);
      const bool before_letter = i + 1 < text.size() && is_cased(text[i + 1]);
      out.push_back(after_letter && !before_letter ? char32_t{0x03C2} : char32_t{0x03C3});
    } else {
      out.push_back(simple_lower(c));
    }
  }
  return out;
}

}  // namespace korvelin
