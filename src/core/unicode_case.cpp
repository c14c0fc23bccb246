#include "core/unicode_case.h"

#include <locale.h>
#include <wctype.h>

namespace korvelin {

namespace {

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
