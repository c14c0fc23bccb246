#include "api/content/catalog.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <unordered_set>

#include "api/state/api_state.h"
#include "api/content/content_update.h"
#include "api/net/json_limited.h"
#include "api/net/url_text.h"
#include "api/auth/signed_in_api.h"
#include "core/log.h"

namespace korvelin {
namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::unexpected<NativeError> invalid_catalog(std::string_view message) { return fail(ErrorCode::invalid_catalog, message); }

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

// The compact text of a value given as its raw JSON text (accepted by the
// strict reader).
void append_compact_raw(std::string& out, std::string_view raw) {
  if (is_compact_form(raw)) {
    out.append(raw);
    return;
  }
  if (auto value = parse_json_strict(raw)) out += to_compact_json(*value);
}

// Reads a page from the reader's events. It follows where each event falls:
// the page object, its members, the items array, an item and its members,
// the artifact and its members. A value that is not read (an unknown member,
// or the metadata, which is taken from its raw text at its end) is passed
// over by counting its brackets.
class PageEvents final : public JsonEvents {
 public:
  // `room`: items of an earlier page, written over in place so that their
  // texts keep their buffers.
  explicit PageEvents(std::vector<CatalogItem> room) { page_.items = std::move(room); }

  std::optional<CatalogPage> finish() {
    if (!has_more_seen_ || !items_seen_) return std::nullopt;
    page_.items.resize(count_);  // an earlier page's items beyond this page's go
    return std::move(page_);
  }

  bool begin_object(const char* at) override {
    if (passing_ > 0) return ++passing_, true;
    switch (slot_) {
      case Slot::page:
        level_ = Level::page;
        break;
      case Slot::item:
        level_ = Level::item;
        // Read in place; a refused page is dropped whole.
        item_ = count_ < page_.items.size() ? &page_.items[count_] : &page_.items.emplace_back();
        ++count_;
        item_->access_kind.clear();
        item_->size_bytes.reset();
        id_ = package_code_ = version_ = required_plan_ = false;
        region_code_ = published_at_ = metadata_object_ = false;
        metadata_bytes_ = 4;  // "null", when there is none
        break;
      case Slot::artifact:
        level_ = Level::artifact;
        break;
      case Slot::metadata:
      case Slot::ignored:
        pass_from(at);
        break;
      default:
        return false;
    }
    slot_ = Slot::ignored;
    return true;
  }

  bool key(std::string_view key) override {
    if (passing_ > 0) return true;
    slot_ = Slot::ignored;
    switch (level_) {
      case Level::page:
        if (key == "hasMore") slot_ = Slot::has_more;
        else if (key == "nextCursor") slot_ = Slot::next_cursor;
        else if (key == "items") slot_ = Slot::items;
        break;
      case Level::item:
        if (key == "id") slot_ = Slot::id;
        else if (key == "packageCode") slot_ = Slot::package_code;
        else if (key == "accessKind") slot_ = Slot::access_kind;
        else if (key == "regionCode") slot_ = Slot::region_code;
        else if (key == "version") slot_ = Slot::version;
        else if (key == "requiredPlan") slot_ = Slot::required_plan;
        else if (key == "publishedAt") slot_ = Slot::published_at;
        else if (key == "catalogMetadata") slot_ = Slot::metadata;
        else if (key == "artifact") slot_ = Slot::artifact;
        break;
      case Level::artifact:
        if (key == "sizeBytes") slot_ = Slot::size_bytes;
        break;
      default:
        break;
    }
    return true;
  }

  bool end_object(const char* after) override {
    if (passing_ > 0) return passed(after);
    switch (level_) {
      case Level::artifact:
        level_ = Level::item;
        return true;
      case Level::item:
        if (!id_ || !package_code_ || !version_ || !required_plan_) return false;
        if (!region_code_) item_->region_code.reset();
        if (!published_at_) item_->published_at.reset();
        if (!metadata_object_) item_->catalog_metadata.assign("{}");
        page_.size_estimate = saturating_add(page_.size_estimate, metadata_bytes_);
        page_.size_estimate = saturating_add(page_.size_estimate, item_->package_code.size());
        page_.size_estimate = saturating_add(page_.size_estimate, item_->version.size());
        level_ = Level::items;
        slot_ = Slot::item;
        return true;
      default:
        level_ = Level::done;
        return true;
    }
  }

  bool begin_array(const char* at) override {
    if (passing_ > 0) return ++passing_, true;
    if (slot_ == Slot::items) {
      page_.items.reserve(kCatalogPageItems);
      level_ = Level::items;
      items_seen_ = true;
      slot_ = Slot::item;
      return true;
    }
    if (slot_ != Slot::metadata && slot_ != Slot::ignored) return false;
    pass_from(at);
    slot_ = Slot::ignored;
    return true;
  }

  bool end_array(const char* after) override {
    if (passing_ > 0) return passed(after);
    level_ = Level::page;
    slot_ = Slot::ignored;
    return true;
  }

  bool text(std::string_view value, std::string_view raw) override {
    if (passing_ > 0) return true;
    const Slot slot = std::exchange(slot_, Slot::ignored);
    switch (slot) {
      case Slot::next_cursor: page_.next_cursor.emplace(value); return true;
      case Slot::id: item_->id.assign(value); return id_ = true;
      case Slot::package_code: item_->package_code.assign(value); return package_code_ = true;
      case Slot::version: item_->version.assign(value); return version_ = true;
      case Slot::required_plan: item_->required_plan.assign(value); return required_plan_ = true;
      case Slot::access_kind: item_->access_kind.assign(value); return true;
      case Slot::region_code: return region_code_ = assign(item_->region_code, value);
      case Slot::published_at: return published_at_ = assign(item_->published_at, value);
      case Slot::metadata: metadata_bytes_ = raw_compact_size(raw); return true;
      case Slot::ignored: return true;
      default: return false;
    }
  }

  bool scalar(const Json& value, std::string_view raw) override {
    if (passing_ > 0) return true;
    const Slot slot = std::exchange(slot_, Slot::ignored);
    switch (slot) {
      case Slot::has_more:
        if (!value.is_boolean()) return false;
        page_.has_more = value.get<bool>();
        return has_more_seen_ = true;
      case Slot::size_bytes:
        if (value.is_null()) return true;
        item_->size_bytes = json_u64_value(value);
        return item_->size_bytes.has_value();
      case Slot::next_cursor:
      case Slot::access_kind:
      case Slot::region_code:
      case Slot::published_at:
        return value.is_null();
      case Slot::metadata: metadata_bytes_ = raw_compact_size(raw); return true;
      case Slot::ignored: return true;
      default: return false;
    }
  }

 private:
  // Where the next value belongs.
  enum class Slot {
    page, has_more, next_cursor, items, item, id, package_code, access_kind, region_code, version,
    required_plan, published_at, metadata, artifact, size_bytes, ignored
  };
  // The object or array the reader is in.
  enum class Level { outside, page, items, item, artifact, done };

  uint64_t raw_compact_size(std::string_view raw) {
    scratch_.clear();
    append_compact_raw(scratch_, raw);
    return scratch_.size();
  }

  // Keeps the buffer of a text already there.
  static bool assign(std::optional<std::string>& out, std::string_view value) {
    if (out) {
      out->assign(value);
    } else {
      out.emplace(value);
    }
    return true;
  }

  void pass_from(const char* at) {
    passing_ = 1;
    passed_from_ = at;
    passing_metadata_ = slot_ == Slot::metadata;
  }

  // The end of a container inside a value that is passed over; at the end
  // of the value itself, metadata is taken from its raw text.
  bool passed(const char* after) {
    if (--passing_ > 0) return true;
    if (passing_metadata_) {
      const std::string_view raw(passed_from_, static_cast<size_t>(after - passed_from_));
      if (raw.front() == '{') {
        item_->catalog_metadata.clear();
        append_compact_raw(item_->catalog_metadata, raw);
        metadata_bytes_ = item_->catalog_metadata.size();
        metadata_object_ = true;
      } else {
        metadata_bytes_ = raw_compact_size(raw);
      }
    }
    return true;
  }

  CatalogPage page_;
  CatalogItem* item_ = nullptr;  // the last of the page's items, while it is read
  std::size_t count_ = 0;        // items of this page so far
  std::string scratch_;          // the compact text of metadata that is not kept
  bool id_ = false, package_code_ = false, version_ = false, required_plan_ = false;
  bool region_code_ = false, published_at_ = false, metadata_object_ = false;
  bool has_more_seen_ = false, items_seen_ = false;
  uint64_t metadata_bytes_ = 4;
  Slot slot_ = Slot::page;
  Level level_ = Level::outside;
  int passing_ = 0;
  const char* passed_from_ = nullptr;
  bool passing_metadata_ = false;
};

}  // namespace

Result<std::string> catalog_page_url(std::string_view api_base, const std::optional<std::string>& cursor) {
  std::string url = std::string(api_base) + std::string(kCatalogPath);
  if (!parses_as_url(url)) return fail(ErrorCode::unexpected, kApiAddressInvalidMessage);
  if (cursor) url += "&cursor=" + form_urlencode(*cursor);
  return url;
}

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

}  // namespace

namespace {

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

namespace {

// Fetches one page's text into `body`, stopped through `stop`.
using PageFetch =
    std::function<Status(const std::optional<std::string>& cursor, std::string& body, std::stop_token stop)>;

// Fetches the next page on a thread of its own while this one is read, one
// request at a time. Each request has a stop of its own, which the run's
// stop reaches too: the moment the page being read is refused the run
// leaves, and the request is stopped where it stands, whatever it waits for,
// and the thread joined. Started on the first request.
class PageAhead {
 public:
  PageAhead(const PageFetch& fetch, std::stop_token run)
      : fetch_(fetch), run_stops_it_(std::move(run), [this] { stop_request(); }) {}
  ~PageAhead() { stop_request(); }
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;

  // Starts fetching the page at `cursor` into `body`; take() it before the next.
  void start(std::optional<std::string> cursor, std::string& body) {
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    std::lock_guard lock(mutex_);
    cursor_ = std::move(cursor);
    body_ = &body;
    request_stop_ = std::stop_source();
    if (run_stopped_) request_stop_.request_stop();
    asked_ = true;
    changed_.notify_all();
  }

  // Waits for the request started and answers how it went.
  Status take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answered_; });
    answered_ = false;
    return std::move(fetched_);
  }

 private:
  void stop_request() {
    std::lock_guard lock(mutex_);
    run_stopped_ = true;
    request_stop_.request_stop();
  }

  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!changed_.wait(lock, stop, [&] { return asked_; })) return;
      asked_ = false;
      const std::optional<std::string> cursor = std::move(cursor_);
      std::string& body = *body_;
      const std::stop_token request = request_stop_.get_token();
      lock.unlock();
      Status fetched = fetch_(cursor, body, request);
      lock.lock();
      fetched_ = std::move(fetched);
      answered_ = true;
      changed_.notify_all();
    }
  }

  const PageFetch& fetch_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<std::string> cursor_;
  std::string* body_ = nullptr;
  std::stop_source request_stop_;
  Status fetched_;
  bool asked_ = false, answered_ = false, run_stopped_ = false;
  std::stop_callback<std::function<void()>> run_stops_it_;
  std::jthread thread_;  // last: its end stops and joins the thread before the rest goes
};

// Every page in turn with its checks; each accepted page's items go to
// `accept` in order, which may take them; those it leaves are the room the
// next page is read into. Answers the number of items in all.
//
// The page after a page is fetched on a second thread while the page is
// read, the cursor of that page found by a quick scan
// (`peek_catalog_page_head`). The checks and their order are those of one page
// after the other: a page's verdict is taken before anything of the page
// after it, so a page that is refused fails the catalog with its own error at
// once, and the request already sent for the next one is stopped.
template <typename Accept>
Result<std::size_t> page_through_catalog(ApiState& state, std::stop_token stop, Accept&& accept) {
  // Signed out is no error yet: each page passes a gate of its own, whose
  // token read reports it.
  KORVELIN_TRY(signed_in_api(state, state.catalog_http,
                             {.token = TokenRead::skipped, .password_change_message = kPasswordChangeRequiredMessage},
                             stop));

  const PageFetch fetch = [&](const std::optional<std::string>& cursor, std::string& body,
                              std::stop_token stop) -> Status {
    std::string url = KORVELIN_TRY(catalog_page_url(state.api_base, cursor));
    // Like the run's gate above, this takes both sign-in locks only when the
    // token is about to expire.
    const ApiEndpoint api = KORVELIN_TRY(signed_in_api(state, state.catalog_http, {}, stop));
    HttpResponse page = KORVELIN_TRY(
        api_answer(api, {.path = kCatalogPath, .label = kCatalogLabel, .url = std::move(url)}, stop));
    return read_body_limited(std::move(page), body, stop);
  };

  std::optional<std::string> cursor;
  std::unordered_set<std::string> seen_cursors;
  std::size_t accepted = 0;
  std::string body;   // each page's text, in the room of the one before
  std::string ahead;  // the next page's, while this one is read
  std::vector<CatalogItem> room;
  uint64_t estimate = 0;
  PageAhead next_page(fetch, stop);
  if (auto fetched = fetch(cursor, body, stop); !fetched) return fail(std::move(fetched.error()));
  for (std::size_t page_number = 1;; ++page_number) {
    // The next page is asked for now only where this one names a cursor
    // that can be followed; else after this page's verdict.
    std::optional<CatalogPageHead> head;
    if (page_number < kCatalogPageLimit) head = peek_catalog_page_head(body);
    const bool fetch_ahead =
        head && head->has_more && head->next_cursor && !seen_cursors.contains(*head->next_cursor);
    if (fetch_ahead) next_page.start(head->next_cursor, ahead);
    std::optional<CatalogPage> page = read_catalog_page_text(body, std::move(room));
    if (!page) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);

    if (page->has_more != page->next_cursor.has_value()) return invalid_catalog(kCatalogInconsistentMessage);
    estimate = saturating_add(estimate, page->size_estimate);
    if (estimate > kCatalogSizeEstimateLimit || page->items.size() > kCatalogPageItems ||
        accepted + page->items.size() > kCatalogItemLimit) {
      return invalid_catalog(kCatalogTooLargeMessage);
    }
    const std::size_t page_items = page->items.size();
    accepted += page_items;
    accept(page->items);
    room = std::move(page->items);
    diag_line("[korvelin-api] catalog_page page=" + std::to_string(page_number) + " items=" +
              std::to_string(page_items) + " cursor_present=" + (cursor ? "true" : "false"));

    if (!page->next_cursor) {
      diag_line("[korvelin-api] catalog_loaded items=" + std::to_string(accepted));
      return accepted;
    }
    if (!seen_cursors.insert(*page->next_cursor).second) return invalid_catalog(kCatalogNoAdvanceMessage);
    if (page_number == kCatalogPageLimit) return invalid_catalog(kCatalogIncompleteMessage);
    cursor = std::move(page->next_cursor);
    if (fetch_ahead) {
      // The scan and the reading agree on every page the reading accepts.
      if (cursor != head->next_cursor) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
      if (auto fetched = next_page.take(); !fetched) return fail(std::move(fetched.error()));
      std::swap(body, ahead);
    } else if (auto fetched = fetch(cursor, body, stop); !fetched) {
      return fail(std::move(fetched.error()));
    }
  }
}

// Appends the items' objects to an array being written after "[", with a
// comma before each but the array's first.
void append_catalog_items_json(std::string& out, const std::vector<CatalogItem>& items) {
  const auto text = [&out](std::string_view key, std::string_view value) {
    out += key;
    append_json_string(out, value);
  };
  const auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) return text(key, *value);
    out += key;
    out += "null";
  };
  for (const CatalogItem& item : items) {
    if (out.back() != '[') out += ',';
    text("{\"accessKind\":", item.access_kind);
    text(",\"id\":", item.id);
    text(",\"packageCode\":", item.package_code);
    optional_text(",\"regionCode\":", item.region_code);
    text(",\"version\":", item.version);
    text(",\"requiredPlan\":", item.required_plan);
    optional_text(",\"publishedAt\":", item.published_at);
    out += ",\"catalogMetadata\":";
    out += item.catalog_metadata;
    out += ",\"sizeBytes\":";
    out += item.size_bytes ? std::to_string(*item.size_bytes) : "null";
    out += '}';
  }
}

// Writes each accepted page's items into the answer on a thread of its own,
// while the next page is fetched and read; at most two pages wait. The
// answer is the writer's alone until finish() has returned.
class PageTextWriter {
 public:
  explicit PageTextWriter(std::string& out) : out_(out), thread_([this](std::stop_token stop) { run(stop); }) {}
  ~PageTextWriter() {
    thread_.request_stop();
    thread_.join();
  }
  PageTextWriter(const PageTextWriter&) = delete;
  PageTextWriter& operator=(const PageTextWriter&) = delete;

  // Queues a page's items; answers the items of a page already written
  // (none at first), for the next page to be read over.
  std::vector<CatalogItem> hand(std::vector<CatalogItem> items) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < 2; });
    queue_.push_back(std::move(items));
    changed_.notify_all();
    return std::exchange(spare_, {});
  }

  // Waits until every page handed has been written.
  void finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      std::vector<CatalogItem> items = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      if (++pages_ == 2) reserve_for_whole_catalog();
      append_catalog_items_json(out_, items);
      if (pages_ == 1) first_page_items_ = items.size();
      lock.lock();
      busy_ = false;
      if (spare_.empty()) spare_ = std::move(items);
      changed_.notify_all();
    }
  }

  // Once a second page comes, room for the whole answer is taken at once:
  // the first page's text per item for the most items a catalog may have,
  // and a quarter more. Growing by doubling instead would copy the text at
  // every step and touch twice its size in fresh memory; a room this large
  // is mapped on its own, and only the part written is backed by memory.
  void reserve_for_whole_catalog() {
    if (first_page_items_ == 0) return;
    const uint64_t per_item = (out_.size() - 1) / first_page_items_ + 1;  // after "[", with its comma
    const uint64_t room = std::min<uint64_t>(per_item * kCatalogItemLimit / 4 * 5, kAnswerRoomLimit);
    if (room > out_.capacity()) out_.reserve(static_cast<std::size_t>(room));
  }

  // The most room taken ahead: the size estimate's limit and a generous
  // fixed part of every item.
  static constexpr uint64_t kAnswerRoomLimit = kCatalogSizeEstimateLimit + kCatalogItemLimit * 512;

  std::string& out_;
  std::size_t pages_ = 0, first_page_items_ = 0;  // the writer thread's
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<CatalogItem>> queue_;
  std::vector<CatalogItem> spare_;
  bool busy_ = false;
  std::jthread thread_;  // last: it starts once everything above is set
};

}  // namespace

Result<std::vector<CatalogItem>> fetch_catalog(ApiState& state, std::stop_token stop) {
  // The pages are kept as they came and joined once at the end into a list
  // of exactly their size: no item moves twice, and a small catalog never
  // holds room for the largest.
  std::vector<std::vector<CatalogItem>> pages;
  auto total = page_through_catalog(state, stop, [&](std::vector<CatalogItem>& items) {
    pages.push_back(std::move(items));
  });
  if (!total) return fail(std::move(total.error()));
  if (pages.size() == 1) return std::move(pages.front());
  std::vector<CatalogItem> items;
  items.reserve(*total);
  for (auto& page : pages) {
    items.insert(items.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    std::vector<CatalogItem>().swap(page);
  }
  return items;
}

Result<std::string> fetch_catalog_json(ApiState& state, std::stop_token stop) {
  std::string out = "[";
  {
    // Dropped on every way out before `out` is read again.
    PageTextWriter writer(out);
    auto total = page_through_catalog(state, stop, [&](std::vector<CatalogItem>& items) {
      items = writer.hand(std::move(items));
    });
    if (!total) return fail(std::move(total.error()));
    writer.finish();
  }
  out += ']';
  return out;
}

std::optional<CatalogPage> read_catalog_page_text(std::string_view body, std::vector<CatalogItem> room) {
  PageEvents events(std::move(room));
  JsonParseError error{};
  if (!read_json_events(body, events, error)) return std::nullopt;
  return events.finish();
}

std::string write_catalog_items_json(const std::vector<CatalogItem>& items) {
  // Room for the texts as they are and the fixed part of each object; only
  // escapes can take more.
  std::size_t size = 2;
  for (const CatalogItem& item : items) {
    size += 164 + item.access_kind.size() + item.id.size() + item.package_code.size() + item.version.size() +
            item.required_plan.size() + item.catalog_metadata.size() + (item.region_code ? item.region_code->size() : 0) +
            (item.published_at ? item.published_at->size() : 0);
  }
  std::string out;
  out.reserve(size);
  out += '[';
  append_catalog_items_json(out, items);
  out += ']';
  return out;
}

}  // namespace korvelin
