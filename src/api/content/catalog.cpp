#include "api/content/catalog.h"

#include <limits>
#include <unordered_set>

#include "api/net/api_error.h"
#include "api/state/api_state.h"
#include "api/content/content_json.h"
#include "api/content/content_update.h"
#include "api/net/json_limited.h"
#include "api/net/url_text.h"
#include "api/auth/session.h"
#include "core/log.h"

namespace korvelin {
namespace {

namespace cj = content_json;

// The compact text of a value as the JSON writer gives it (keys in the
// value's order, the same escapes), without its per-byte UTF-8 checks: the
// strict reader has already refused text that is not UTF-8.
void append_compact_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        append_compact_json(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ',';
        first = false;
        append_compact_json(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return;
    default:
      out += to_compact_json(value);
      return;
  }
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::unexpected<NativeError> invalid_catalog(std::string_view message) { return fail(kInvalidCatalogCode, message); }

// Text members are moved out of the page's value: it is dropped right after.
bool take_text(Json& object, std::string_view key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = std::move(it->get_ref<std::string&>());
  return true;
}

bool take_optional_text(Json& object, std::string_view key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = std::move(it->get_ref<std::string&>());
  return true;
}

// Reads one item and adds its share of the size estimate.
std::optional<CatalogItem> read_item(Json& value, uint64_t& estimate) {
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
  if (const Json* artifact = cj::find(value, "artifact")) {
    if (!artifact->is_object()) return std::nullopt;
    if (!cj::optional_u64(*artifact, "sizeBytes", item.size_bytes)) return std::nullopt;
  }
  uint64_t metadata_bytes = 4;  // "null"
  if (const Json* metadata = cj::find(value, "catalogMetadata")) {
    std::string text;
    append_compact_json(text, *metadata);
    metadata_bytes = text.size();
    if (metadata->is_object()) item.catalog_metadata = std::move(text);
  }
  estimate = saturating_add(estimate, metadata_bytes);
  estimate = saturating_add(estimate, item.package_code.size());
  estimate = saturating_add(estimate, item.version.size());
  return item;
}

}  // namespace

std::optional<CatalogPage> read_catalog_page(Json body) {
  if (!body.is_object()) return std::nullopt;
  CatalogPage page;
  const Json* has_more = cj::find(body, "hasMore");
  if (has_more == nullptr || !has_more->is_boolean()) return std::nullopt;
  page.has_more = has_more->get<bool>();
  if (!cj::optional_text(body, "nextCursor", page.next_cursor)) return std::nullopt;
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return std::nullopt;
  page.items.reserve(items->size());
  for (Json& value : *items) {
    auto item = read_item(value, page.size_estimate);
    if (!item) return std::nullopt;
    page.items.push_back(std::move(*item));
  }
  return page;
}

Result<std::string> catalog_page_url(std::string_view api_base, const std::optional<std::string>& cursor) {
  std::string url = std::string(api_base) + std::string(kCatalogPath);
  if (!parses_as_url(url)) return fail("unexpected", kApiAddressInvalidMessage);
  if (cursor) url += "&cursor=" + form_urlencode(*cursor);
  return url;
}

Result<std::vector<CatalogItem>> fetch_catalog(ApiState& state, std::stop_token stop) {
  if (auto refreshed = refresh_session_locked(state, stop); !refreshed) return fail(std::move(refreshed.error()));
  auto pending = password_change_pending(state);
  if (!pending) return fail(std::move(pending.error()));
  if (*pending) return fail(kPasswordChangeRequiredCode, kPasswordChangeRequiredMessage);

  std::optional<std::string> cursor;
  std::unordered_set<std::string> seen_cursors;
  std::vector<CatalogItem> items;
  uint64_t estimate = 0;
  for (std::size_t page_number = 1; page_number <= kCatalogPageLimit; ++page_number) {
    auto url = catalog_page_url(state.api_base, cursor);
    if (!url) return fail(std::move(url.error()));
    if (auto refreshed = refresh_session_locked(state, stop); !refreshed) return fail(std::move(refreshed.error()));
    auto token = current_access_token(state);
    if (!token) return fail(std::move(token.error()));

    HttpRequest request;
    request.url = std::move(*url);
    request.headers.push_back({"Authorization", "Bearer " + *token});
    auto sent = state.catalog_http.send(std::move(request), stop);
    if (!sent) return fail(transport_error(sent.error(), kCatalogLabel));
    if (sent->status() < 200 || sent->status() > 299) {
      return fail(api_error_from_response(std::move(*sent), kCatalogLabel, kCatalogPath, stop));
    }
    auto body = read_json_limited(std::move(*sent), stop);
    if (!body) return fail(std::move(body.error()));
    auto page = read_catalog_page(std::move(*body));
    if (!page) return fail(kMalformedResponseCode, kMalformedResponseMessage);

    if (page->has_more != page->next_cursor.has_value()) return invalid_catalog(kCatalogInconsistentMessage);
    estimate = saturating_add(estimate, page->size_estimate);
    if (estimate > kCatalogSizeEstimateLimit || page->items.size() > kCatalogPageItems ||
        items.size() + page->items.size() > kCatalogItemLimit) {
      return invalid_catalog(kCatalogTooLargeMessage);
    }
    const std::size_t page_items = page->items.size();
    if (items.empty()) items.reserve(page->has_more ? page_items * 16 : page_items);
    for (auto& item : page->items) items.push_back(std::move(item));
    diag_line("[korvelin-api] catalog_page page=" + std::to_string(page_number) + " items=" +
              std::to_string(page_items) + " cursor_present=" + (cursor ? "true" : "false"));

    if (!page->next_cursor) {
      diag_line("[korvelin-api] catalog_loaded items=" + std::to_string(items.size()));
      return items;
    }
    if (!seen_cursors.insert(*page->next_cursor).second) return invalid_catalog(kCatalogNoAdvanceMessage);
    cursor = std::move(page->next_cursor);
  }
  return invalid_catalog(kCatalogIncompleteMessage);
}

std::string write_catalog_items_json(const std::vector<CatalogItem>& items) {
  std::string out;
  out.reserve(items.size() * 256 + 2);
  const auto text = [&out](std::string_view key, std::string_view value) {
    out += key;
    append_json_string(out, value);
  };
  const auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (value) return text(key, *value);
    out += key;
    out += "null";
  };
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CatalogItem& item = items[i];
    if (i) out += ',';
    text("{\"accessKind\":", item.access_kind);
    text(",\"id\":", item.id);
    text(",\"packageCode\":", item.package_code);
    optional_text(",\"regionCode\":", item.region_code);
    text(",\"version\":", item.version);
    text(",\"requiredPlan\":", item.required_plan);
    optional_text(",\"publishedAt\":", item.published_at);
    out += ",\"catalogMetadata\":";
    out += item.catalog_metadata;
    out += ",\"sizeBytes\":";
    out += item.size_bytes ? std::to_string(*item.size_bytes) : "null";
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace korvelin
