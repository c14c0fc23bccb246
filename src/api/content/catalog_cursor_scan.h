#pragma once

// The next page's cursor found in a page's text before the page is read, so
// that the pager can ask for the next page while this one is read.

#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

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

}  // namespace korvelin
