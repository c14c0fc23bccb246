#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

// The two base64 forms of the launcher. Both readers accept only the one
// canonical text of a byte string: no white space or line breaks inside,
// no non-zero bits left over in the last character, and the padding rule of
// the form (standard: "=" padding required and exact; URL-safe: no "=" at all).

// Standard alphabet ("+", "/") with "=" padding: the protected files.
std::string encode_base64(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

// URL-safe alphabet ("-", "_") without padding: keys, signatures, nonces.
std::string encode_base64url(std::span<const uint8_t> bytes);
std::optional<std::vector<uint8_t>> decode_base64url(std::string_view text);

// Views of text as bytes, for encoding or hashing a string's UTF-8 bytes.
inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace korvelin
