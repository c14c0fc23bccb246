#include "shell/webkit/reply_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/utf8.h"

namespace korvelin::shell {
namespace {

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// A text this large is rewritten in slices on several threads at once: its
// rewrite is on the way of the answer to the page.
constexpr std::size_t kSliceBytes = 4 * 1024 * 1024;
constexpr std::size_t kMostSlices = 8;

uint64_t word_at(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

bool is_ascii_text(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if (word_at(text.data() + i) & kHighBits) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// What a piece of the text holds: every byte with the high bit set, the lead
// bytes among them (one per character) and the lead bytes of four-byte
// sequences (characters above U+FFFF).
struct NonAscii {
  std::size_t bytes = 0, leads = 0, long_leads = 0;
};

NonAscii count_non_ascii(std::string_view text, std::size_t from, std::size_t to) {
  const auto high = [](uint64_t w) { return static_cast<std::size_t>(std::popcount(w & kHighBits)); };
  NonAscii count;
  std::size_t i = from;
  for (; i + 8 <= to; i += 8) {
    const uint64_t w = word_at(text.data() + i);
    if (!(w & kHighBits)) continue;
    count.bytes += high(w);
    count.leads += high(w & (w << 1));                              // 11xxxxxx
    count.long_leads += high(w & (w << 1) & (w << 2) & (w << 3));  // 1111xxxx
  }
  for (; i < to; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    count.bytes += b >> 7;
    count.leads += b >= 0xC0;
    count.long_leads += b >= 0xF0;
  }
  return count;
}

// The two hexadecimal digits of every byte.
constexpr auto kHexPairs = [] {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < 256; ++b) pairs[b] = {kHex[b >> 4], kHex[b & 15]};
  return pairs;
}();

char* put_unit(char* out, char32_t unit) {
  out[0] = '\\';
  out[1] = 'u';
  std::memcpy(out + 2, kHexPairs[(unit >> 8) & 0xFF].data(), 2);
  std::memcpy(out + 4, kHexPairs[unit & 0xFF].data(), 2);
  return out + 6;
}

// The character at `i` (well-formed two- and three-byte sequences read
// here, anything else as decode_utf8_at reads it), nothing for an invalid
// sequence; `i` moves past what it took.
std::optional<char32_t> next_character(std::string_view text, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead >= 0xC2 && lead <= 0xDF && i + 1 < text.size() && (byte(i + 1) & 0xC0) == 0x80) {
    const char32_t value = (char32_t{lead & 0x1Fu} << 6) | (byte(i + 1) & 0x3Fu);
    i += 2;
    return value;
  }
  if (lead >= 0xE0 && lead <= 0xEF && i + 2 < text.size() && (byte(i + 1) & 0xC0) == 0x80 &&
      (byte(i + 2) & 0xC0) == 0x80) {
    const char32_t value = (char32_t{lead & 0x0Fu} << 12) | (char32_t{byte(i + 1) & 0x3Fu} << 6) | (byte(i + 2) & 0x3Fu);
    if (value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) {
      i += 3;
      return value;
    }
  }
  return decode_utf8_at(text, i);
}

// Writes the rewrite of [from, to) at `out` and answers its end. ASCII goes
// across eight bytes at a time where it can, else byte by byte (the short
// runs between the words of a title). An invalid sequence becomes \ufffd,
// or, when `stop_at_invalid`, ends the rewrite there with null.
char* rewrite(std::string_view text, std::size_t from, std::size_t to, char* out, bool stop_at_invalid) {
  const char* const data = text.data();
  std::size_t i = from;
  while (i < to) {
    while (i + 8 <= to && !(word_at(data + i) & kHighBits)) {
      std::memcpy(out, data + i, 8);
      out += 8;
      i += 8;
    }
    if (i >= to) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      *out++ = data[i++];
      continue;
    }
    const std::optional<char32_t> decoded = next_character(text, i);
    if (!decoded && stop_at_invalid) return nullptr;
    char32_t value = decoded.value_or(char32_t{0xFFFD});
    if (value > 0xFFFF) {
      value -= 0x10000;
      out = put_unit(out, 0xD800 + (value >> 10));
      out = put_unit(out, 0xDC00 + (value & 0x3FF));
    } else {
      out = put_unit(out, value);
    }
  }
  return out;
}

// One slice of the text, from an ASCII byte (or the start) to an ASCII byte
// (or the end): no sequence crosses its edges.
struct Slice {
  std::size_t from = 0, to = 0;
  NonAscii count;
  // The size of its rewrite where every sequence is valid: its ASCII bytes,
  // and six for every character (twelve above U+FFFF).
  std::size_t out_size() const { return (to - from - count.bytes) + 6 * (count.leads + count.long_leads); }
  bool invalid = false;  // the rewrite met an invalid sequence
};

std::vector<Slice> slices_of(std::string_view text) {
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::clamp<std::size_t>(text.size() / kSliceBytes, 1, std::min(kMostSlices, threads));
  std::vector<Slice> slices;
  std::size_t from = 0;
  for (std::size_t k = 1; k <= wanted && from < text.size(); ++k) {
    std::size_t to = k == wanted ? text.size() : std::max(from, text.size() / wanted * k);
    while (to < text.size() && static_cast<unsigned char>(text[to]) >= 0x80) ++to;
    slices.push_back({from, to, {}});
    from = to;
  }
  return slices;
}

// Runs `work` for every slice, the first on this thread and the others on
// threads of their own (here as well when a thread cannot be started).
void for_each_slice(std::vector<Slice>& slices, const std::function<void(Slice&)>& work) {
  std::vector<std::jthread> threads;
  for (std::size_t k = 1; k < slices.size(); ++k) {
    try {
      threads.emplace_back([&work, &slice = slices[k]] { work(slice); });
    } catch (const std::system_error&) {
      work(slices[k]);
    }
  }
  if (!slices.empty()) work(slices.front());
}

}  // namespace

void escape_non_ascii_json(std::string& json) {
  const std::string_view text(json);
  if (is_ascii_text(text)) return;

  std::vector<Slice> slices = slices_of(text);
  for_each_slice(slices, [&](Slice& slice) { slice.count = count_non_ascii(text, slice.from, slice.to); });
  NonAscii other;
  std::size_t total = 0;
  for (const Slice& slice : slices) {
    other.bytes += slice.count.bytes;
    other.leads += slice.count.leads;
    other.long_leads += slice.count.long_leads;
    total += slice.out_size();
  }
  // Escapes take six bytes a character (twelve above U+FFFF) where the
  // two-byte string takes two (four), and two for every ASCII byte too: a
  // text that is mostly other characters stays as it is.
  const std::size_t ascii = text.size() - other.bytes;
  if (4 * (other.leads + other.long_leads) > ascii) return;

  // Every slice at its place, as long as every sequence is valid (a JSON
  // writer's text always is).
  std::string out;
  bool invalid = false;
  out.resize_and_overwrite(total, [&](char* buffer, std::size_t) {
    std::vector<char*> starts;
    for (const Slice& slice : slices) {
      starts.push_back(buffer);
      buffer += slice.out_size();
    }
    for_each_slice(slices, [&](Slice& slice) {
      slice.invalid = !rewrite(text, slice.from, slice.to, starts[static_cast<std::size_t>(&slice - slices.data())], true);
    });
    invalid = std::ranges::any_of(slices, &Slice::invalid);
    return total;
  });
  if (invalid) {
    // A byte of a sequence becomes at most six: two bytes give one escape,
    // four bytes two, and an invalid byte on its own one.
    out.resize_and_overwrite(text.size() + 5 * other.bytes, [&](char* buffer, std::size_t) {
      return static_cast<std::size_t>(rewrite(text, 0, text.size(), buffer, false) - buffer);
    });
  }
  json = std::move(out);
}

}  // namespace korvelin::shell
