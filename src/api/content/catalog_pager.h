#pragma once

// The catalog's pager: every page in turn behind the API's cursor, each
// fetched for the signed-in user and held to the checks against a server
// that loops, stalls or sends too much.

#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/content/catalog_records.h"
#include "core/error.h"

namespace korvelin {

struct ApiState;

// The URL of one page: the API base, the catalog path and, with a cursor,
// "&cursor=" and the cursor form-encoded.
Result<std::string> catalog_page_url(std::string_view api_base, const std::optional<std::string>& cursor);

// Takes an accepted page's items, in order; the items it leaves in the
// vector are the room the next page is read into.
using AcceptCatalogPage = std::function<void(std::vector<CatalogItem>& items)>;

// Every page in turn with its checks, the session renewed (if due) before
// each; answers the number of items in all.
//
// The page after a page is fetched on a second thread while the page is
// read, the cursor of that page found by a quick scan
// (`peek_catalog_page_head`). The checks and their order are those of one page
// after the other: a page's verdict is taken before anything of the page
// after it, so a page that is refused fails the catalog with its own error at
// once, and the request already sent for the next one is stopped.
Result<std::size_t> page_through_catalog(ApiState& state, std::stop_token stop, const AcceptCatalogPage& accept);

}  // namespace korvelin
