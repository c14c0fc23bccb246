// Catalog pages from the server: a page that reads gives items whose
// front-end JSON is an array of objects with the fixed key order, a metadata
// object each and the page's texts unchanged; a second read of the same body
// gives the same items and the same size estimate. The pager's reader of the
// page text gives the same page as the value reader, read into fresh items
// or over those of an earlier page, and refuses the same bodies. The pager's
// quick scan for the next page's cursor agrees with the reading on every page
// that reads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/content/catalog.h"
#include "api/content/catalog_cursor_scan.h"
#include "api/content/catalog_page_reader.h"
#include "api/content/catalog_writer.h"
#include "core/json.h"
#include "support/catalog_tree_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvelin;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Any body: the scan is safe on whatever the server sends.
  const auto head = peek_catalog_page_head(text);
  auto body = parse_json_strict(text);
  const auto from_text = read_catalog_page_text(text);
  if (!body) {
    if (from_text) std::abort();
    return 0;
  }
  auto page = testing::read_catalog_page(*body);
  if (page.has_value() != from_text.has_value()) std::abort();
  if (!page) return 0;
  if (head && (head->has_more != page->has_more || head->next_cursor != page->next_cursor)) std::abort();
  if (from_text->items != page->items || from_text->size_estimate != page->size_estimate ||
      from_text->next_cursor != page->next_cursor || from_text->has_more != page->has_more) {
    std::abort();
  }
  // Read again over the items of the first read, as the pager reads a page
  // over the one before: nothing of those items may show through.
  const auto over = read_catalog_page_text(text, from_text->items);
  if (!over || over->items != page->items || over->size_estimate != page->size_estimate) std::abort();
  auto second = testing::read_catalog_page(*body);
  if (!second || second->items != page->items || second->size_estimate != page->size_estimate) std::abort();

  const std::string written = write_catalog_items_json(page->items);
  auto reread = parse_json_strict(written);
  if (!reread || !reread->is_array() || reread->size() != page->items.size()) std::abort();
  // Our writer and the library's agree on every item, once its keys are put in our order.
  static constexpr const char* kKeys[] = {"accessKind", "id", "packageCode", "regionCode", "version",
                                          "requiredPlan", "publishedAt", "catalogMetadata", "sizeBytes"};
  for (std::size_t i = 0; i < page->items.size(); ++i) {
    const Json& item = (*reread)[i];
    if (!item.is_object() || item.size() != std::size(kKeys)) std::abort();
    if (!item.at("catalogMetadata").is_object()) std::abort();
    if (to_compact_json(item.at("catalogMetadata")) != page->items[i].catalog_metadata) std::abort();
    OrderedJson ordered = OrderedJson::object();
    for (const char* key : kKeys) ordered[key] = OrderedJson::parse(to_compact_json(item.at(key)));
    if ("[" + to_compact_json(ordered) + "]" != write_catalog_items_json({page->items[i]})) std::abort();
    if (item.at("id") != page->items[i].id || item.at("version") != page->items[i].version) std::abort();
  }
  return 0;
}
