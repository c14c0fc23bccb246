#include "core/base64.h"

#include <array>

namespace korvelin {
namespace {

struct Alphabet {
  char c62;
  char c63;
  bool padded;
};

constexpr Alphabet kStandard{'+', '/', true};
constexpr Alphabet kUrlSafe{'-', '_', false};

char digit(const Alphabet& a, uint32_t value) {
  static constexpr char base[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (value < 62) return base[value];
  return value == 62 ? a.c62 : a.c63;
}

// The value of one character, or -1 for anything outside the alphabet.
int value_of(const Alphabet& a, char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == a.c62) return 62;
  if (c == a.c63) return 63;
  return -1;
}

std::string encode(const Alphabet& a, std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(digit(a, (n >> 18) & 63));
    out.push_back(digit(a, (n >> 12) & 63));
    out.push_back(digit(a, (n >> 6) & 63));
    out.push_back(digit(a, n & 63));
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out.push_back(digit(a, (n >> 18) & 63));
    out.push_back(digit(a, (n >> 12) & 63));
    if (rest == 2) out.push_back(digit(a, (n >> 6) & 63));
    if (a.padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<std::vector<uint8_t>> decode(const Alphabet& a, std::string_view text) {
  size_t data_len = text.size();
  if (a.padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    if (data_len > 0 && text[data_len - 1] == '=') --data_len;
    // Exactly the padding that the data length calls for: a full group may
    // carry none, and no group carries three.
    if ((data_len % 4 == 0) != (data_len == text.size())) return std::nullopt;
  }
  // One character alone cannot hold a byte.
  if (data_len % 4 == 1) return std::nullopt;

  std::vector<uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    int v = value_of(a, text[i]);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xff));
    }
  }
  // The bits left over after the last whole byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encode_base64(std::span<const uint8_t> bytes) { return encode(kStandard, bytes); }

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) { return decode(kStandard, text); }

std::string encode_base64url(std::span<const uint8_t> bytes) { return encode(kUrlSafe, bytes); }

std::optional<std::vector<uint8_t>> decode_base64url(std::string_view text) { return decode(kUrlSafe, text); }

}  // namespace korvelin
