#include "core/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <set>
#include <vector>

#include <locale.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/utf8.h"

namespace korvelin {

namespace {

// The first byte from `at` that ends a plain run of a JSON string: a quote,
// a backslash, a byte below 0x20 and, when `kHighEnds`, a byte at or above
// 0x80 (the start or continuation of a multi-byte sequence). Eight bytes are
// looked at a time while there are eight: a byte is flagged when it is a
// quote or a backslash (a zero after the XOR), below 0x20 or (with
// `kHighEnds`) has its top bit. The lowest flag always marks a real one, so
// in little-endian order it is where the run ends.
template <bool kHighEnds>
const char* next_special(const char* at, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte is flagged when it equals a quote or a
  // backslash, when it is unchanged by the unsigned minimum with 0x1F (so
  // below 0x20) and, with `kHighEnds`, by its top bit.
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i controls = _mm_set1_epi8(0x1F);
  while (end - at >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i marks = _mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, backslashes));
    const __m128i flagged = _mm_or_si128(marks, _mm_cmpeq_epi8(_mm_min_epu8(bytes, controls), bytes));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(flagged));
    if constexpr (kHighEnds) mask |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) return at + std::countr_zero(mask);
    at += 16;
  }
#endif
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  while (std::endian::native == std::endian::little && end - at >= 8) {
    uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    uint64_t flags = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
    if constexpr (kHighEnds) flags |= word;
    flags &= kHigh;
    if (flags != 0) return at + std::countr_zero(flags) / 8;
    at += 8;
  }
  for (; at != end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c == '"' || c == '\\' || (kHighEnds && c >= 0x80)) return at;
  }
  return end;
}

// The lexical part of the strict reader, shared by the reader that builds
// a value and the one that hands out events: white space, literals, strings
// (well-formed UTF-8, every escape checked) and numbers, with the
// separators of objects and arrays.
class JsonLexer {
 public:
  explicit JsonLexer(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

 protected:
  bool refuse(JsonParseError error = JsonParseError::syntax) {
    failure_ = error;
    return false;
  }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return refuse();
    p_ += word.size();
    return true;
  }

  // The members of an object or the items of an array, p_ after the opening
  // bracket: `item` reads one, separated by commas up to `close`.
  template <typename Item>
  bool sequence(char close, Item item) {
    skip_space();
    if (p_ != end_ && *p_ == close) {
      ++p_;
      return true;
    }
    for (;;) {
      if (!item()) return false;
      skip_space();
      if (p_ == end_) return refuse();
      if (*p_ == close) {
        ++p_;
        return true;
      }
      if (*p_ != ',') return refuse();
      ++p_;
      skip_space();
    }
  }

  static unsigned char byte(const char* at) { return static_cast<unsigned char>(*at); }

  // The length of the well-formed UTF-8 sequence at p_ (RFC 3629), or 0.
  size_t utf8_length() const {
    const unsigned char lead = byte(p_);
    const size_t room = static_cast<size_t>(end_ - p_);
    auto in = [&](size_t i, unsigned char low, unsigned char high) {
      return i < room && byte(p_ + i) >= low && byte(p_ + i) <= high;
    };
    if (lead >= 0xC2 && lead <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
    if (lead == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
    if (lead == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    if (lead == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  // Four hex digits after "\u"; -1 when they are not there.
  long hex4() {
    if (end_ - p_ < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  }

  // The escape after a backslash (p_ on the letter).
  bool escape(std::string& out) {
    if (p_ == end_) return refuse();
    const char letter = *p_++;
    switch (letter) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': break;
      default: return refuse();
    }
    const long first = hex4();
    if (first < 0) return refuse();
    if (first >= 0xDC00 && first <= 0xDFFF) return refuse();  // a low surrogate on its own
    if (first < 0xD800 || first > 0xDBFF) {
      append_utf8(out, static_cast<char32_t>(first));
      return true;
    }
    // A high surrogate must be followed by an escaped low one.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return refuse();
    p_ += 2;
    const long second = hex4();
    if (second < 0xDC00 || second > 0xDFFF) return refuse();
    append_utf8(out, static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00)));
    return true;
  }

  // Moves p_ to the next byte that ends a plain run of a string: the quote,
  // the backslash, control characters and every byte of a multi-byte
  // sequence, or to the end.
  void skip_plain() { p_ = next_special<true>(p_, end_); }

  // A string from its opening quote (p_ on it).
  bool string(std::string& out) {
    ++p_;
    return string_rest(out);
  }

  // A string from its opening quote (p_ on it) as a view: into the text
  // itself while no escape comes, else into `scratch`, which holds it then.
  // Multi-byte sequences are checked where they stand and stay in the view.
  bool string_view_of(std::string_view& out, std::string& scratch) {
    const char* const first = ++p_;
    for (;;) {
      skip_plain();
      if (p_ == end_) return refuse();
      const unsigned char c = byte(p_);
      if (c == '"') {
        out = std::string_view(first, static_cast<size_t>(p_ - first));
        ++p_;
        return true;
      }
      if (c == '\\') {
        scratch.assign(first, p_);
        if (!string_rest(scratch)) return false;
        out = scratch;
        return true;
      }
      if (c < 0x20) return refuse();
      // A run of multi-byte sequences (a word of Cyrillic or Chinese) is
      // checked one sequence after the other before the next plain run.
      do {
        // Two-byte sequences (Latin, Greek, Cyrillic) are the common case.
        if (byte(p_) >= 0xC2 && byte(p_) <= 0xDF && end_ - p_ >= 2 && (byte(p_ + 1) & 0xC0) == 0x80) {
          p_ += 2;
          continue;
        }
        const size_t length = utf8_length();
        if (length == 0) return refuse();
        p_ += length;
      } while (p_ != end_ && byte(p_) >= 0x80);
    }
  }

  // The rest of a string, p_ after its opening quote or within it.
  bool string_rest(std::string& out) {
    for (;;) {
      const char* run = p_;
      skip_plain();
      out.append(run, p_);
      if (p_ == end_) return refuse();
      const unsigned char c = byte(p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        ++p_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return refuse();
      } else {
        const size_t length = utf8_length();
        if (length == 0) return refuse();
        out.append(p_, length);
        p_ += length;
      }
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool number(Json& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) return refuse();
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const char* digits_end = p_;
    bool integer = true;
    if (p_ != end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) return refuse();
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_)) return refuse();
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (integer) {
      uint64_t magnitude = 0;
      const char* first = start + (negative ? 1 : 0);
      auto [ptr, ec] = std::from_chars(first, digits_end, magnitude);
      if (ec == std::errc() && ptr == digits_end) {
        if (!negative) {
          out = Json::number_unsigned_t{magnitude};
          return true;
        }
        constexpr uint64_t kLowest = uint64_t{1} << 63;
        if (magnitude <= kLowest) {
          out = magnitude == kLowest ? INT64_MIN : -static_cast<int64_t>(magnitude);
          return true;
        }
      }
      // Out of range for both integer types: a double, as below.
    }
    // Correctly rounded and independent of any locale; a result too small
    // or too large for a double is left to strtod below, which answers the
    // library's values for it (zero or a denormal; infinity, refused).
    double quick = 0;
    if (auto [end, ec] = std::from_chars(start, p_, quick); ec == std::errc() && end == p_) {
      if (!std::isfinite(quick)) return refuse();
      out = quick;
      return true;
    }
    // The number text is plain ASCII in the C locale's form.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text(start, p_);
    const double parsed = c_locale != static_cast<locale_t>(0) ? strtod_l(text.c_str(), nullptr, c_locale)
                                                               : std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(parsed)) return refuse();
    out = parsed;
    return true;
  }

  const char* p_;
  const char* end_;
  JsonParseError failure_ = JsonParseError::syntax;
};

// True when two keys are the same text; the first bytes are compared
// before the call, which settles most pairs of short keys.
bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

// A recursive-descent reader that builds the value in place. It accepts
// exactly the grammar of the JSON library's own strict reader (RFC 8259,
// well-formed UTF-8, no comments) and gives the same values: non-negative
// integers as unsigned 64-bit, negative ones as signed 64-bit, anything else
// (fractions, exponents, integers out of range) as a double, refused when it
// is not finite. On top it refuses a key given twice and nesting deeper than
// kMaxJsonDepth. Plain runs of a string are copied in one piece, which is
// where most of the time of a large answer goes.
class StrictReader : JsonLexer {
 public:
  using JsonLexer::JsonLexer;

  std::expected<Json, JsonParseError> read() {
    Json root;
    skip_space();
    if (!value(root, 0)) return std::unexpected(failure_);
    skip_space();
    if (p_ != end_) return std::unexpected(JsonParseError::syntax);
    return root;
  }

 private:
  using object_t = Json::object_t;
  using array_t = Json::array_t;

  bool value(Json& out, int depth) {
    if (p_ == end_) return refuse();
    switch (*p_) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      case '"':
        out = Json::value_t::string;
        return string(out.get_ref<std::string&>());
      case 't': out = true; return literal("true");
      case 'f': out = false; return literal("false");
      case 'n': out = nullptr; return literal("null");
      default: return number(out);
    }
  }

  bool object(Json& out, int depth) {
    if (depth >= kMaxJsonDepth) return refuse(JsonParseError::too_deep);
    ++p_;
    out = Json::object();
    object_t& members = out.get_ref<object_t&>();
    return sequence('}', [&] {
      if (p_ == end_ || *p_ != '"') return refuse();
      std::string key;
      if (!string(key)) return false;
      // Keys that come in order (as the library and most servers write them)
      // go in at the end without a search.
      object_t::iterator slot;
      if (members.empty() || members.rbegin()->first < key) {
        slot = members.emplace_hint(members.end(), std::move(key), nullptr);
      } else {
        auto [found, inserted] = members.emplace(std::move(key), nullptr);
        if (!inserted) return refuse(JsonParseError::duplicate_key);
        slot = found;
      }
      skip_space();
      if (p_ == end_ || *p_ != ':') return refuse();
      ++p_;
      skip_space();
      return value(slot->second, depth + 1);
    });
  }

  // Items are gathered on the scratch list of their depth, which keeps its
  // room from one array to the next, and then moved into an array of exactly
  // their number: one allocation per array instead of one per doubling.
  bool array(Json& out, int depth) {
    if (depth >= kMaxJsonDepth) return refuse(JsonParseError::too_deep);
    ++p_;
    if (scratch_.size() <= static_cast<size_t>(depth)) scratch_.resize(static_cast<size_t>(depth) + 1);
    array_t& gathered = scratch_[static_cast<size_t>(depth)];
    gathered.clear();
    if (!sequence(']', [&] { return value(scratch_[static_cast<size_t>(depth)].emplace_back(), depth + 1); })) {
      return false;
    }
    array_t& items = scratch_[static_cast<size_t>(depth)];
    out = Json::array();
    array_t& target = out.get_ref<array_t&>();
    target.reserve(items.size());
    std::move(items.begin(), items.end(), std::back_inserter(target));
    items.clear();
    return true;
  }

  // One list per depth; a deeper array may grow the outer vector, so a list
  // is always reached through its index.
  std::vector<array_t> scratch_;
};

// The reader behind read_json_events: the grammar of StrictReader, with the
// keys of each open object kept on the list of its depth for the duplicate
// check (a set once an object has many). Strings without escapes are handed
// out as views into the text; nothing is copied for them.
class EventReader : JsonLexer {
 public:
  EventReader(std::string_view text, JsonEvents& events) : JsonLexer(text), events_(events) {}

  bool read(JsonParseError& error) {
    skip_space();
    bool ok = value(0);
    if (ok) {
      skip_space();
      if (p_ != end_) ok = refuse();
    }
    if (!ok) error = failure_;
    return ok;
  }

 private:
  // The keys of one open object. A key with an escape is kept in `owned`,
  // whose elements never move, so every view stays valid to the object's end.
  struct OpenKeys {
    std::vector<std::string_view> listed;
    std::set<std::string_view> many;
    std::deque<std::string> owned;
    // One bit per key listed, chosen by its size and first and last bytes:
    // a key whose bit is clear cannot be among them, and is not searched for.
    uint64_t marks = 0;
  };

  static uint64_t mark_of(std::string_view key) {
    if (key.empty()) return 1;
    return uint64_t{1} << ((key.size() * 7 + static_cast<unsigned char>(key.front()) * 3 +
                            static_cast<unsigned char>(key.back())) % 64);
  }
  // Keys of an object looked up by a scan of those read so far, up to this
  // many; past it, by a tree.
  static constexpr size_t kScannedKeys = 24;

  bool handed(bool accepted) { return accepted || refuse(); }

  bool value(int depth) {
    if (p_ == end_) return refuse();
    const char* start = p_;
    switch (*p_) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        std::string_view text;
        if (!string_view_of(text, text_)) return false;
        return handed(events_.text(text, std::string_view(start, p_)));
      }
      case 't': scalar_ = true; if (!literal("true")) return false; break;
      case 'f': scalar_ = false; if (!literal("false")) return false; break;
      case 'n': scalar_ = nullptr; if (!literal("null")) return false; break;
      default: if (!number(scalar_)) return false;
    }
    return handed(events_.scalar(scalar_, std::string_view(start, p_)));
  }

  // Reads a key and answers false for a syntax error or a repeat.
  bool key(OpenKeys& open, std::string_view& key) {
    if (!string_view_of(key, text_)) return false;
    if (key.data() == text_.data()) key = open.owned.emplace_back(text_);
    const uint64_t mark = mark_of(key);
    if ((open.marks & mark) != 0) {
      for (std::string_view listed : open.listed) {
        if (same_key(listed, key)) return refuse(JsonParseError::duplicate_key);
      }
    }
    if (open.listed.size() < kScannedKeys) {
      open.listed.push_back(key);
      open.marks |= mark;
    } else if (!open.many.insert(key).second) {
      return refuse(JsonParseError::duplicate_key);
    }
    return true;
  }

  bool object(int depth) {
    if (depth >= kMaxJsonDepth) return refuse(JsonParseError::too_deep);
    if (!handed(events_.begin_object(p_))) return false;
    ++p_;
    const auto slot = static_cast<size_t>(depth);
    if (keys_.size() <= slot) keys_.resize(slot + 1);
    {
      OpenKeys& open = keys_[slot];
      open.listed.clear();
      if (!open.many.empty()) open.many.clear();
      if (!open.owned.empty()) open.owned.clear();
      open.marks = 0;
    }
    const bool read = sequence('}', [&] {
      if (p_ == end_ || *p_ != '"') return refuse();
      std::string_view name;
      // A deeper object may grow the list of depths: reached by index.
      if (!key(keys_[slot], name) || !handed(events_.key(name))) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return refuse();
      ++p_;
      skip_space();
      return value(depth + 1);
    });
    return read && handed(events_.end_object(p_));
  }

  bool array(int depth) {
    if (depth >= kMaxJsonDepth) return refuse(JsonParseError::too_deep);
    if (!handed(events_.begin_array(p_))) return false;
    ++p_;
    return sequence(']', [&] { return value(depth + 1); }) && handed(events_.end_array(p_));
  }

  JsonEvents& events_;
  // One per depth. A deeper object grows the list at its end, which moves no
  // element of a deque: the views of an open object's keys into its `owned`
  // strings stay valid (a vector would copy the lists on growth, since a
  // deque's move may throw, and leave those views dangling). A slot is
  // still reached through its index.
  std::deque<OpenKeys> keys_;
  std::string text_;
  Json scalar_;
};

// The refusals made before the first byte is read: no text, or a byte-order mark.
std::optional<JsonParseError> refused_up_front(std::string_view text) {
  if (text.empty()) return JsonParseError::empty;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return JsonParseError::byte_order_mark;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Json, JsonParseError> parse_json_strict(std::string_view text) {
  if (auto refused = refused_up_front(text)) return std::unexpected(*refused);
  try {
    return StrictReader(text).read();
  } catch (...) {
    // Only running out of memory throws here.
    return std::unexpected(JsonParseError::syntax);
  }
}

bool read_json_events(std::string_view text, JsonEvents& events, JsonParseError& error) {
  if (auto refused = refused_up_front(text)) {
    error = *refused;
    return false;
  }
  try {
    return EventReader(text, events).read(error);
  } catch (...) {
    // Only running out of memory throws here.
    error = JsonParseError::syntax;
    return false;
  }
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  // Plain bytes go in as one piece, up to the one that needs an escape.
  for (const char* at = next_special<false>(run, end); at != end; at = next_special<false>(run, end)) {
    const auto c = static_cast<unsigned char>(*at);
    out.append(run, at);
    run = at + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

std::string to_compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

const Json* json_find_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json* json_member(const Json& object, std::string_view key) {
  const Json* v = json_find_member(object, key);
  return v == nullptr || v->is_null() ? nullptr : v;
}

std::optional<std::string> json_string_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> json_bool_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<uint64_t> json_u64_value(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  const int64_t s = value.get<int64_t>();
  if (s < 0) return std::nullopt;
  return static_cast<uint64_t>(s);
}

std::optional<uint64_t> json_u64_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (v == nullptr) return std::nullopt;
  return json_u64_value(*v);
}

std::optional<int64_t> json_i64_member(const Json& object, std::string_view key) {
  const Json* v = json_member(object, key);
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return v->get<int64_t>();
}

std::optional<std::optional<std::string>> json_optional_string_member(const Json& object, std::string_view key) {
  if (json_member(object, key) == nullptr) return std::optional<std::string>();
  auto text = json_string_member(object, key);
  if (!text) return std::nullopt;
  return text;
}

std::optional<std::optional<uint64_t>> json_optional_u64_member(const Json& object, std::string_view key) {
  if (json_member(object, key) == nullptr) return std::optional<uint64_t>();
  auto number = json_u64_member(object, key);
  if (!number) return std::nullopt;
  return number;
}

}  // namespace korvelin
