/*
 * Answers a signed-in account's request for the grant items stored under one content locale. The
 * account check comes first (401), then the locale check (400), and a pair with nothing stored
 * still gets 200 with an empty list. set_items and the request handler share items_ under mutex_.
 */
#include "sim/grant_routes.h"

#include "sim/auth_model.h"

namespace korvelin::testing {
namespace {

// The closing slash matters: answer cuts this whole length off the path, so ".../grants/ru" leaves
// just "ru".
constexpr std::string_view kGrantsPrefix = "/v2/distribution/content/grants/";

// The match is exact and case-sensitive, so "zh" and "EN" are refused.
bool is_content_locale_text(std::string_view locale) { return locale == "en" || locale == "ru" || locale == "zh-CN"; }

}  // namespace

void GrantModel::install(ApiDouble& server) {
  server.route_prefix("GET", std::string(kGrantsPrefix), [this](const DoubleRequest& request) { return answer(request); });
}

void GrantModel::set_items(const std::string& account_id, const std::string& locale, std::vector<Json> items) {
  std::lock_guard lock(mutex_);
  items_[account_id][locale] = std::move(items);
}

DoubleResponse GrantModel::answer(const DoubleRequest& request) const {
  const auto account = accounts_.account_for_request(request);
  if (!account) return DoubleResponse::error(401, "unauthorized", "Please sign in again.");
  const std::string locale = request.path.substr(kGrantsPrefix.size());
  if (!is_content_locale_text(locale)) return DoubleResponse::error(400, "validation_error", "Content locale is invalid.");
  Json items = Json::array();
  {
    std::lock_guard lock(mutex_);
    if (auto by_account = items_.find(account->id); by_account != items_.end()) {
      if (auto by_locale = by_account->second.find(locale); by_locale != by_account->second.end()) {
        for (const Json& item : by_locale->second) items.push_back(item);
      }
    }
  }
  return DoubleResponse::json(200, to_compact_json(Json{{"items", std::move(items)}}));
}

}  // namespace korvelin::testing
