#include "api/content/catalog_page_reader.h"

#include <cstdint>
#include <string>
#include <utility>

#include "api/content/catalog_compaction.h"
#include "core/json.h"
#include "core/saturating.h"

namespace korvelin {
namespace {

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

std::optional<CatalogPage> read_catalog_page_text(std::string_view body, std::vector<CatalogItem> room) {
  PageEvents events(std::move(room));
  JsonParseError error{};
  if (!read_json_events(body, events, error)) return std::nullopt;
  return events.finish();
}

}  // namespace korvelin
