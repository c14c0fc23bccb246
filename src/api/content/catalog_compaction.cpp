#include "api/content/catalog_compaction.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/json.h"

namespace korvelin {
namespace {

// True when `raw`, a JSON text the strict reader accepted, is already what
// to_compact_json writes for its value: no white space, every object's
// keys in ascending byte order and free of escapes, strings with only the
// writer's escapes, integers in their plain form. Most metadata comes that
// way from the server, and is then taken as it is.
bool is_compact_form(std::string_view raw) {
  // Trivial, so that the stack below costs nothing to set up.
  struct Open {
    bool object;
    bool has_key;
    const char* last_key;
    size_t last_key_size;
  };
  // The reader has refused anything nested deeper than this.
  class {
   public:
    bool empty() const { return size_ == 0; }
    Open& back() { return items_[size_ - 1]; }
    void push_back(Open open) { items_[size_++] = open; }
    void pop_back() { --size_; }

   private:
    std::array<Open, kMaxJsonDepth + 1> items_;
    size_t size_ = 0;
  } open;
  char previous = 0;
  size_t i = 0;
  while (i < raw.size()) {
    const char c = raw[i];
    switch (c) {
      case ' ': case '\t': case '\n': case '\r':
        return false;
      case '{': case '[':
        open.push_back({c == '{', false, nullptr, 0});
        ++i;
        break;
      case '}': case ']':
        open.pop_back();
        ++i;
        break;
      case ',': case ':':
        ++i;
        break;
      case '"': {
        // Without a backslash the string ends at the next quote.
        const char* const from = raw.data() + i + 1;
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', raw.size() - i - 1));
        size_t j = static_cast<size_t>(quote - raw.data());
        const bool escaped = std::memchr(from, '\\', static_cast<size_t>(quote - from)) != nullptr;
        if (escaped) {
          for (j = i + 1; raw[j] != '"'; ++j) {
            if (raw[j] != '\\') continue;
            const char letter = raw[j + 1];
            if (letter == '/' || letter == 'u') return false;
            ++j;
          }
        }
        const std::string_view body = raw.substr(i + 1, j - i - 1);
        if (!open.empty() && open.back().object && (previous == '{' || previous == ',')) {
          Open& object = open.back();
          if (escaped || (object.has_key && !(std::string_view(object.last_key, object.last_key_size) < body))) {
            return false;
          }
          object.last_key = body.data();
          object.last_key_size = body.size();
          object.has_key = true;
        }
        i = j + 1;
        break;
      }
      case 't': case 'n':
        i += 4;
        break;
      case 'f':
        i += 5;
        break;
      default: {
        const size_t start = i;
        while (i < raw.size() && raw[i] != ',' && raw[i] != '}' && raw[i] != ']') ++i;
        const std::string_view number = raw.substr(start, i - start);
        if (number.find_first_of(".eE") != std::string_view::npos || number == "-0") return false;
        const char* const last = number.data() + number.size();
        std::from_chars_result read;
        if (number.front() == '-') {
          int64_t value = 0;
          read = std::from_chars(number.data(), last, value);
        } else {
          uint64_t value = 0;
          read = std::from_chars(number.data(), last, value);
        }
        if (read.ec != std::errc() || read.ptr != last) return false;
      }
    }
    previous = c;
  }
  return true;
}

}  // namespace

void append_compact_raw(std::string& out, std::string_view raw) {
  if (is_compact_form(raw)) {
    out.append(raw);
    return;
  }
  if (auto value = parse_json_strict(raw)) out += to_compact_json(*value);
}

}  // namespace korvelin
