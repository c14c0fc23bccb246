#pragma once

// The catalog: every package the signed-in account may use, fetched page by
// page behind the API's opaque cursor. The pager guards against a server that
// loops, stalls or sends too much; each item is normalised for the front end.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace korvelin {

struct ApiState;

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

// Reads one page body straight from its text, without building its value;
// nullopt when it is not one page of the wire form (the strict reader's
// rules included). `room` may hold the items of an earlier page: they are
// written over, keeping their buffers.
std::optional<CatalogPage> read_catalog_page_text(std::string_view body, std::vector<CatalogItem> room = {});

// What a page body says of the page after it: its "hasMore" and
// "nextCursor", without reading the items. The members after the last array
// or object are looked at from the end of the body backwards and those
// before the first one from its front; only where either member is in
// neither does a scan pass over the rest by brackets and quotes alone. It
// checks nothing else: where read_catalog_page_text accepts the body, this
// answers the same two values or nothing; on other bodies it may answer
// anything. Nothing where the text is unusual (a top-level key with an
// escape, either member of another type or seen twice, "hasMore" missing).
struct CatalogPageHead {
  bool has_more = false;
  std::optional<std::string> next_cursor;
};
std::optional<CatalogPageHead> peek_catalog_page_head(std::string_view body);

// The URL of one page: the API base, the catalog path and, with a cursor,
// "&cursor=" and the cursor form-encoded.
Result<std::string> catalog_page_url(std::string_view api_base, const std::optional<std::string>& cursor);

// Every page in turn, with the session renewed before each. Nothing is kept
// between runs; any error discards the pages read so far.
Result<std::vector<CatalogItem>> fetch_catalog(ApiState& state, std::stop_token stop = {});

// fetch_catalog's items as write_catalog_items_json writes them, each page
// written as it is accepted and then dropped, so that the whole list is
// never held but as its text.
Result<std::string> fetch_catalog_json(ApiState& state, std::stop_token stop = {});

// The compact JSON array of the items, each with the keys "accessKind", "id",
// "packageCode", "regionCode", "version", "requiredPlan", "publishedAt",
// "catalogMetadata", "sizeBytes" in this order.
std::string write_catalog_items_json(const std::vector<CatalogItem>& items);

}  // namespace korvelin
