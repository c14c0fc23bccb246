#pragma once

// One catalog page read straight from its text by the strict reader's
// events, without building its value: the items written over those of an
// earlier page, each item's metadata compacted as it is met.

#include <optional>
#include <string_view>
#include <vector>

#include "api/content/catalog_records.h"

namespace korvelin {

// Reads one page body; nullopt when it is not one page of the wire form (the
// strict reader's rules included). `room` may hold the items of an earlier
// page: they are written over, keeping their buffers.
std::optional<CatalogPage> read_catalog_page_text(std::string_view body, std::vector<CatalogItem> room = {});

}  // namespace korvelin
