#include "api/content/catalog.h"

#include <iterator>
#include <utility>

#include "api/content/catalog_pager.h"
#include "api/content/catalog_writer.h"

namespace korvelin {

Result<std::vector<CatalogItem>> fetch_catalog(ApiState& state, std::stop_token stop) {
  // The pages are kept as they came and joined once at the end into a list
  // of exactly their size: no item moves twice, and a small catalog never
  // holds room for the largest.
  std::vector<std::vector<CatalogItem>> pages;
  const std::size_t total = KORVELIN_TRY(page_through_catalog(
      state, stop, [&](std::vector<CatalogItem>& items) { pages.push_back(std::move(items)); }));
  if (pages.size() == 1) return std::move(pages.front());
  std::vector<CatalogItem> items;
  items.reserve(total);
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
    KORVELIN_TRY(page_through_catalog(
        state, stop, [&](std::vector<CatalogItem>& items) { items = writer.hand(std::move(items)); }));
    writer.finish();
  }
  out += ']';
  return out;
}

}  // namespace korvelin
