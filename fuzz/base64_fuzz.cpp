// Both base64 forms: any bytes encode to text that decodes back to them, and
// any text a reader accepts is the one canonical text of what it read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/base64.h"

namespace {

using korvelin::decode_base64;
using korvelin::decode_base64url;
using korvelin::encode_base64;
using korvelin::encode_base64url;

void check(bool holds) {
  if (!holds) std::abort();
}

bool only_chars(std::string_view text, std::string_view extra) {
  for (char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string standard = encode_base64(bytes);
  check(standard.size() % 4 == 0 && standard.size() == (size + 2) / 3 * 4);
  check(only_chars(standard, "+/="));
  const auto standard_back = decode_base64(standard);
  check(standard_back && std::ranges::equal(*standard_back, bytes));

  const std::string url = encode_base64url(bytes);
  check(url.size() == (size * 4 + 2) / 3);
  check(only_chars(url, "-_"));
  const auto url_back = decode_base64url(url);
  check(url_back && std::ranges::equal(*url_back, bytes));

  // The input read as text: accepted only in canonical form.
  if (auto decoded = decode_base64(text)) check(encode_base64(*decoded) == text);
  if (auto decoded = decode_base64url(text)) check(encode_base64url(*decoded) == text);
  return 0;
}
