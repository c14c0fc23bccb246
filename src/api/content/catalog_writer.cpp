#include "api/content/catalog_writer.h"

#include <algorithm>
#include <utility>

#include "core/json.h"

namespace korvelin {
namespace {

// The most room taken ahead for a whole answer: the size estimate's limit and
// a generous fixed part of every item.
constexpr uint64_t kAnswerRoomLimit = kCatalogSizeEstimateLimit + kCatalogItemLimit * 512;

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

}  // namespace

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

PageTextWriter::PageTextWriter(std::string& out) : out_(out), thread_([this](std::stop_token stop) { run(stop); }) {}

PageTextWriter::~PageTextWriter() {
  thread_.request_stop();
  thread_.join();
}

std::vector<CatalogItem> PageTextWriter::hand(std::vector<CatalogItem> items) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < 2; });
  queue_.push_back(std::move(items));
  changed_.notify_all();
  return std::exchange(spare_, {});
}

void PageTextWriter::finish() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void PageTextWriter::run(std::stop_token stop) {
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

// Once a second page comes, room for the whole answer is taken at once: the
// first page's text per item for the most items a catalog may have, and a
// quarter more. Growing by doubling instead would copy the text at every step
// and touch twice its size in fresh memory; a room this large is mapped on
// its own, and only the part written is backed by memory.
void PageTextWriter::reserve_for_whole_catalog() {
  if (first_page_items_ == 0) return;
  const uint64_t per_item = (out_.size() - 1) / first_page_items_ + 1;  // after "[", with its comma
  const uint64_t room = std::min<uint64_t>(per_item * kCatalogItemLimit / 4 * 5, kAnswerRoomLimit);
  if (room > out_.capacity()) out_.reserve(static_cast<std::size_t>(room));
}

}  // namespace korvelin
