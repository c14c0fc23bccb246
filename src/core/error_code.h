#pragma once

// Every error code of the native side, each spelled once, in
// core/error_codes.def: producers name an entry, and only the envelope and
// the logs turn it into text (through `error_code_text`).

#include <cstddef>
#include <iterator>
#include <string_view>

namespace korvelin {

enum class ErrorCode {
#define KORVELIN_ERROR_CODE(name) name,
#include "core/error_codes.def"
#undef KORVELIN_ERROR_CODE
};

namespace error_code_detail {
// The entries' texts in the entries' order: entry i has text i.
inline constexpr std::string_view kTexts[] = {
#define KORVELIN_ERROR_CODE(name) #name,
#include "core/error_codes.def"
#undef KORVELIN_ERROR_CODE
};
}  // namespace error_code_detail

// The entries are 0 to kErrorCodeCount - 1, which lets a test walk the catalogue.
inline constexpr std::size_t kErrorCodeCount = std::size(error_code_detail::kTexts);

// The code's text on the wire and in the logs. A value outside the catalogue
// (only a cast makes one) reads as `unexpected`.
constexpr std::string_view error_code_text(ErrorCode code) {
  const auto index = static_cast<std::size_t>(code);
  return error_code_detail::kTexts[index < kErrorCodeCount ? index : static_cast<std::size_t>(ErrorCode::unexpected)];
}

}  // namespace korvelin
