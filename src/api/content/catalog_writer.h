#pragma once

// The catalog items as the front end gets them: one compact JSON array,
// written at once or page by page on a thread of its own while the pager
// goes on.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "api/content/catalog_records.h"

namespace korvelin {

// The compact JSON array of the items, each with the keys "accessKind", "id",
// "packageCode", "regionCode", "version", "requiredPlan", "publishedAt",
// "catalogMetadata", "sizeBytes" in this order.
std::string write_catalog_items_json(const std::vector<CatalogItem>& items);

// Writes each accepted page's items into the answer on a thread of its own,
// while the next page is fetched and read; at most two pages wait. The
// answer (begun with "[") is the writer's alone until finish() has returned.
class PageTextWriter {
 public:
  explicit PageTextWriter(std::string& out);
  ~PageTextWriter();
  PageTextWriter(const PageTextWriter&) = delete;
  PageTextWriter& operator=(const PageTextWriter&) = delete;

  // Queues a page's items; answers the items of a page already written
  // (none at first), for the next page to be read over.
  std::vector<CatalogItem> hand(std::vector<CatalogItem> items);

  // Waits until every page handed has been written.
  void finish();

 private:
  void run(std::stop_token stop);
  void reserve_for_whole_catalog();

  std::string& out_;
  std::size_t pages_ = 0, first_page_items_ = 0;  // the writer thread's
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<std::vector<CatalogItem>> queue_;
  std::vector<CatalogItem> spare_;
  bool busy_ = false;
  std::jthread thread_;  // last: it starts once everything above is set
};

}  // namespace korvelin
