#include "api/content/catalog_pager.h"

#include <unordered_set>
#include <utility>

#include "api/auth/signed_in_api.h"
#include "api/content/catalog_page_ahead.h"
#include "api/content/catalog_page_reader.h"
#include "api/content/content_update.h"
#include "api/net/json_limited.h"
#include "api/net/url_text.h"
#include "api/state/api_state.h"
#include "core/log.h"
#include "core/saturating.h"

namespace korvelin {
namespace {

std::unexpected<NativeError> invalid_catalog(std::string_view message) { return fail(ErrorCode::invalid_catalog, message); }

}  // namespace

Result<std::string> catalog_page_url(std::string_view api_base, const std::optional<std::string>& cursor) {
  std::string url = std::string(api_base) + std::string(kCatalogPath);
  if (!parses_as_url(url)) return fail(ErrorCode::unexpected, kApiAddressInvalidMessage);
  if (cursor) url += "&cursor=" + form_urlencode(*cursor);
  return url;
}

Result<std::size_t> page_through_catalog(ApiState& state, std::stop_token stop, const AcceptCatalogPage& accept) {
  // Signed out is no error yet: each page passes a gate of its own, whose
  // token read reports it.
  KORVELIN_TRY(signed_in_api(state, state.catalog_http,
                             {.token = TokenRead::skipped, .password_change_message = kPasswordChangeRequiredMessage},
                             stop));

  const PageFetch fetch = [&](const std::optional<std::string>& cursor, std::string& body,
                              std::stop_token stop) -> Status {
    std::string url = KORVELIN_TRY(catalog_page_url(state.api_base, cursor));
    // Like the run's gate above, this takes both sign-in locks only when the
    // token is about to expire.
    const ApiEndpoint api = KORVELIN_TRY(signed_in_api(state, state.catalog_http, {}, stop));
    HttpResponse page = KORVELIN_TRY(
        api_answer(api, {.path = kCatalogPath, .label = kCatalogLabel, .url = std::move(url)}, stop));
    return read_body_limited(std::move(page), body, stop);
  };

  std::unordered_set<std::string> seen_cursors;
  std::size_t accepted = 0;
  std::string body;  // each page's text, in the room of the one before
  std::vector<CatalogItem> room;
  uint64_t estimate = 0;
  PageAhead pages(fetch, kCatalogPageLimit, stop);
  pages.follow(std::nullopt);
  for (std::size_t page_number = 1;; ++page_number) {
    // The page after this one is asked for while this one is read where its
    // head names a cursor that can be followed; else after this page's
    // verdict.
    PageAhead::Page fetched = pages.take(body);
    KORVELIN_TRY(std::move(fetched.fetched));
    std::optional<CatalogPage> page = read_catalog_page_text(body, std::move(room));
    if (!page) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);

    if (page->has_more != page->next_cursor.has_value()) return invalid_catalog(kCatalogInconsistentMessage);
    estimate = saturating_add(estimate, page->size_estimate);
    if (estimate > kCatalogSizeEstimateLimit || page->items.size() > kCatalogPageItems ||
        accepted + page->items.size() > kCatalogItemLimit) {
      return invalid_catalog(kCatalogTooLargeMessage);
    }
    const std::size_t page_items = page->items.size();
    accepted += page_items;
    accept(page->items);
    room = std::move(page->items);
    diag_line("[korvelin-api] catalog_page page=" + std::to_string(page_number) + " items=" +
              std::to_string(page_items) + " cursor_present=" + (page_number > 1 ? "true" : "false"));

    if (!page->next_cursor) {
      diag_line("[korvelin-api] catalog_loaded items=" + std::to_string(accepted));
      return accepted;
    }
    if (!seen_cursors.insert(*page->next_cursor).second) return invalid_catalog(kCatalogNoAdvanceMessage);
    if (page_number == kCatalogPageLimit) return invalid_catalog(kCatalogIncompleteMessage);
    if (fetched.followed) {
      // The head's look and the reading agree on every page the reading accepts.
      if (fetched.followed != page->next_cursor) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
    } else {
      pages.follow(std::move(page->next_cursor));
    }
  }
}

}  // namespace korvelin
