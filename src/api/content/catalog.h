#pragma once

// The catalog: every package the signed-in account may use, fetched page by
// page behind the API's opaque cursor. The pager guards against a server that
// loops, stalls or sends too much; each item is normalised for the front end.
// This header holds the two ways a catalog is fetched; the parts have files
// of their own:
//   catalog_records.h      the items, the pages, the limits and the sentences
//   catalog_pager.h        the pages in turn, with their checks
//   catalog_page_ahead.h   the pages fetched on a thread of their own, one ahead
//   catalog_page_reader.h  one page read from its text
//   catalog_compaction.h   the compact text of an item's metadata
//   catalog_cursor_scan.h  the next page's cursor, found before the reading
//   catalog_writer.h       the items as the front end's JSON text

#include <stop_token>
#include <string>
#include <vector>

#include "api/content/catalog_records.h"
#include "core/error.h"

namespace korvelin {

struct ApiState;

// Every page in turn (catalog_pager.h), the items joined into one list.
// Nothing is kept between runs; any error discards the pages read so far.
Result<std::vector<CatalogItem>> fetch_catalog(ApiState& state, std::stop_token stop = {});

// fetch_catalog's items as write_catalog_items_json (catalog_writer.h)
// writes them, each page written as it is accepted and then dropped, so that
// the whole list is never held but as its text.
Result<std::string> fetch_catalog_json(ApiState& state, std::stop_token stop = {});

}  // namespace korvelin
