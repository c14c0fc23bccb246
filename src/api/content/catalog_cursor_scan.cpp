#include "api/content/catalog_cursor_scan.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "core/json.h"

namespace korvelin {
namespace {

// One past the closing quote of the string whose opening quote is at `at`,
// or npos when it does not end.
std::size_t string_end(std::string_view text, std::size_t at) {
  std::size_t from = at + 1;
  for (;;) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (found == nullptr) return std::string_view::npos;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t slashes = 0;
    while (quote - slashes - 1 > at && text[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    from = quote + 1;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a scan saw of the two members: each at most once where the reading
// accepts the body, since it refuses repeated keys.
struct HeadMembers {
  std::optional<bool> has_more;
  bool cursor_seen = false;
  std::optional<std::string> next_cursor;
  bool repeated = false;

  bool complete() const { return has_more && cursor_seen; }
  // Takes a member's raw value; false where it is of another type than the
  // reading accepts.
  bool take(std::string_view key, std::string_view value) {
    if (key == "hasMore") {
      repeated = repeated || has_more.has_value();
      if (value != "true" && value != "false") return false;
      has_more = value == "true";
    } else if (key == "nextCursor") {
      repeated = repeated || cursor_seen;
      cursor_seen = true;
      if (value == "null") {
        next_cursor.reset();
        return true;
      }
      if (!value.starts_with('"')) return false;
      auto cursor = parse_json_strict(value);
      if (!cursor || !cursor->is_string()) return false;
      next_cursor = cursor->get<std::string>();
    }
    return true;
  }
  // Adds what another scan saw of other members of the same object.
  void join(HeadMembers other) {
    repeated = repeated || other.repeated || (has_more.has_value() && other.has_more.has_value()) ||
               (cursor_seen && other.cursor_seen);
    if (other.has_more) has_more = other.has_more;
    if (other.cursor_seen) {
      cursor_seen = true;
      next_cursor = std::move(other.next_cursor);
    }
  }
  CatalogPageHead head() const { return {*has_more, next_cursor}; }
};

// How a scan ended: at the end of the object, at a member whose value is an
// object or an array (where the scan from the other end takes over), or at
// text it does not take (a key with an escape, a member of the wrong type,
// text that is no object).
enum class ScanEnd { whole, container, unusual };

// The members from the front of the object, in order; with `to_container`
// it stops before the first value that is an object or an array, else it
// passes over such values by their brackets and quotes alone.
ScanEnd scan_members_forward(std::string_view text, bool to_container, HeadMembers& found) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && is_space(text[i])) ++i;
  };
  // Passes over one value; false where the text ends early.
  const auto skip_value = [&]() -> bool {
    if (i >= text.size()) return false;
    if (text[i] == '"') {
      i = string_end(text, i);
      return i != std::string_view::npos;
    }
    if (text[i] != '{' && text[i] != '[') {
      while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !is_space(text[i])) ++i;
      return true;
    }
    std::size_t depth = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        i = string_end(text, i);
        if (i == std::string_view::npos) return false;
        --i;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        ++i;
        return true;
      }
    }
    return false;
  };

  skip_space();
  if (i >= text.size() || text[i] != '{') return ScanEnd::unusual;
  ++i;
  skip_space();
  if (i < text.size() && text[i] == '}') return ScanEnd::unusual;
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] != '"') return ScanEnd::unusual;
    const std::size_t end = string_end(text, i);
    if (end == std::string_view::npos) return ScanEnd::unusual;
    const std::string_view key = text.substr(i + 1, end - i - 2);
    if (key.find('\\') != std::string_view::npos) return ScanEnd::unusual;
    i = end;
    skip_space();
    if (i >= text.size() || text[i] != ':') return ScanEnd::unusual;
    ++i;
    skip_space();
    if (to_container && i < text.size() && (text[i] == '{' || text[i] == '[')) return ScanEnd::container;
    const std::size_t value_start = i;
    if (!skip_value()) return ScanEnd::unusual;
    if (!found.take(key, text.substr(value_start, i - value_start))) return ScanEnd::unusual;
    skip_space();
    if (i >= text.size()) return ScanEnd::unusual;
    if (text[i] == '}') return ScanEnd::whole;
    if (text[i] != ',') return ScanEnd::unusual;
    ++i;
  }
}

// The members from the end of the object backwards, up to the last value
// that is an object or an array. A string is read back to its opening quote:
// the first quote before its end that an even number of backslashes
// precedes (inside a valid string every quote is escaped).
ScanEnd scan_members_backward(std::string_view text, HeadMembers& found) {
  std::size_t j = text.size();  // one past the next character to look at
  const auto skip_space = [&] {
    while (j > 0 && is_space(text[j - 1])) --j;
  };
  // Moves `j` to the opening quote of the string whose closing quote is at j - 1.
  const auto string_start = [&]() -> bool {
    std::size_t quote = j - 1;
    while (quote > 0) {
      const void* found_quote = memrchr(text.data(), '"', quote);
      if (found_quote == nullptr) return false;
      quote = static_cast<std::size_t>(static_cast<const char*>(found_quote) - text.data());
      std::size_t slashes = 0;
      while (quote > slashes && text[quote - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        j = quote;
        return true;
      }
    }
    return false;
  };

  skip_space();
  if (j == 0 || text[j - 1] != '}') return ScanEnd::unusual;
  --j;
  for (;;) {
    skip_space();
    if (j == 0) return ScanEnd::unusual;
    const std::size_t value_end = j;
    const char last = text[j - 1];
    if (last == ']' || last == '}') return ScanEnd::container;
    if (last == '"') {
      if (!string_start()) return ScanEnd::unusual;
    } else {
      while (j > 0 && !is_space(text[j - 1]) && text[j - 1] != ':') --j;
    }
    const std::string_view value = text.substr(j, value_end - j);
    skip_space();
    if (j == 0 || text[j - 1] != ':') return ScanEnd::unusual;
    --j;
    skip_space();
    if (j < 2 || text[j - 1] != '"') return ScanEnd::unusual;
    const std::size_t key_end = j - 1;
    if (!string_start()) return ScanEnd::unusual;
    const std::string_view key = text.substr(j + 1, key_end - j - 1);
    if (key.find('\\') != std::string_view::npos || !found.take(key, value)) return ScanEnd::unusual;
    skip_space();
    if (j == 0) return ScanEnd::unusual;
    if (text[j - 1] == '{') return ScanEnd::whole;
    if (text[j - 1] != ',') return ScanEnd::unusual;
    --j;
  }
}

}  // namespace

// The pager asks for the next page while a page is read; the reading alone
// decides whether the page is accepted. The cursor usually follows the items
// and "hasMore" comes before or after them: the members after the last array
// or object are looked at from the end, those before the first one from the
// front, and only where either member is in neither does the scan pass over
// the items.
std::optional<CatalogPageHead> peek_catalog_page_head(std::string_view text) {
  HeadMembers found;
  const ScanEnd tail = scan_members_backward(text, found);
  if (tail == ScanEnd::container && !found.complete()) {
    HeadMembers front;
    if (scan_members_forward(text, true, front) == ScanEnd::container) found.join(std::move(front));
  }
  if (found.repeated) return std::nullopt;
  if (tail == ScanEnd::unusual || !found.complete()) {
    found = {};
    if (scan_members_forward(text, false, found) != ScanEnd::whole || found.repeated) return std::nullopt;
  }
  if (!found.has_more) return std::nullopt;
  return found.head();
}
}  // namespace korvelin
