#pragma once

// The catalog page read from the strict reader's value, member by member:
// the reference that the pager's reader of the page text is held to by its
// equivalence test and its fuzz target (the same items, cursor and estimate,
// refusing the same bodies). Header-only, so that the fuzz targets use it too.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/content/catalog.h"
#include "core/json.h"

namespace korvelin::testing {

namespace catalog_tree_detail {

inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Text members are moved out of the page's value: it is dropped right after.
inline bool take_text(Json& object, std::string_view key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = std::move(it->get_ref<std::string&>());
  return true;
}

inline bool take_optional_text(Json& object, std::string_view key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = std::move(it->get_ref<std::string&>());
  return true;
}

// Reads one item and adds its share of the size estimate.
inline std::optional<CatalogItem> read_item(Json& value, uint64_t& estimate) {
  if (!value.is_object()) return std::nullopt;
  CatalogItem item;
  std::optional<std::string> access_kind;
  const bool ok = take_text(value, "id", item.id) && take_text(value, "packageCode", item.package_code) &&
                  take_optional_text(value, "accessKind", access_kind) &&
                  take_optional_text(value, "regionCode", item.region_code) &&
                  take_text(value, "version", item.version) &&
                  take_text(value, "requiredPlan", item.required_plan) &&
                  take_optional_text(value, "publishedAt", item.published_at);
  if (!ok) return std::nullopt;
  if (access_kind) item.access_kind = std::move(*access_kind);
  if (const Json* artifact = json_find_member(value, "artifact")) {
    if (!artifact->is_object()) return std::nullopt;
    auto size_bytes = json_optional_u64_member(*artifact, "sizeBytes");
    if (!size_bytes) return std::nullopt;
    item.size_bytes = *size_bytes;
  }
  uint64_t metadata_bytes = 4;  // "null"
  if (const Json* metadata = json_find_member(value, "catalogMetadata")) {
    std::string text = to_compact_json(*metadata);
    metadata_bytes = text.size();
    if (metadata->is_object()) item.catalog_metadata = std::move(text);
  }
  estimate = saturating_add(estimate, metadata_bytes);
  estimate = saturating_add(estimate, item.package_code.size());
  estimate = saturating_add(estimate, item.version.size());
  return item;
}

}  // namespace catalog_tree_detail

// Reads one page body (its texts are moved out); nullopt when it is not one
// page of the wire form.
inline std::optional<CatalogPage> read_catalog_page(Json body) {
  if (!body.is_object()) return std::nullopt;
  CatalogPage page;
  const auto has_more = json_bool_member(body, "hasMore");
  auto next_cursor = json_optional_string_member(body, "nextCursor");
  if (!has_more || !next_cursor) return std::nullopt;
  page.has_more = *has_more;
  page.next_cursor = std::move(*next_cursor);
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return std::nullopt;
  page.items.reserve(items->size());
  for (Json& value : *items) {
    auto item = catalog_tree_detail::read_item(value, page.size_estimate);
    if (!item) return std::nullopt;
    page.items.push_back(std::move(*item));
  }
  return page;
}

}  // namespace korvelin::testing
