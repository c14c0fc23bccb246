#pragma once

// The catalog's records, limits and sentences: a catalog item as the front
// end gets it and one page as the API answers it. Every part of the catalog
// (catalog.h lists them) works on these.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin {

inline constexpr std::size_t kCatalogPageLimit = 1000;
inline constexpr std::size_t kCatalogPageItems = 100;
inline constexpr std::size_t kCatalogItemLimit = 100000;
inline constexpr uint64_t kCatalogSizeEstimateLimit = 64ull * 1024 * 1024;
inline constexpr std::string_view kCatalogPath = "/v2/distribution/content?limit=100";
inline constexpr std::string_view kCatalogLabel = "catalog";

inline constexpr std::string_view kCatalogInconsistentMessage =
    "The catalog returned inconsistent pagination data. Please refresh and try again.";
inline constexpr std::string_view kCatalogTooLargeMessage = "The catalog is too large. Please contact Korvelin support.";
inline constexpr std::string_view kCatalogNoAdvanceMessage =
    "The catalog pagination did not advance. Please refresh and try again.";
inline constexpr std::string_view kCatalogIncompleteMessage =
    "The catalog pagination did not complete. Please refresh and try again.";
inline constexpr std::string_view kApiAddressInvalidMessage = "The configured Korvelin API address is invalid.";

// One item as the front end gets it.
struct CatalogItem {
  std::string access_kind;  // empty when the server sent none
  std::string id;
  std::string package_code;
  std::optional<std::string> region_code;
  std::string version;
  std::string required_plan;
  std::optional<std::string> published_at;
  // The metadata object written compactly; "{}" when the server sent
  // anything but an object. Kept as text: it is only ever written out.
  std::string catalog_metadata = "{}";
  std::optional<uint64_t> size_bytes;
  bool operator==(const CatalogItem&) const = default;
};

// One page as read from the API, before the pager's checks.
struct CatalogPage {
  std::vector<CatalogItem> items;
  std::optional<std::string> next_cursor;
  bool has_more = false;
  // Bytes the page's items add to the size estimate: each item's metadata as
  // received, written compactly ("null" when missing), its package code and
  // its version. Saturates.
  uint64_t size_estimate = 0;
};

}  // namespace korvelin
