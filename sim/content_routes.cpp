#include "sim/content_routes.h"

#include <algorithm>
#include <cstdlib>

#include "sim/auth_model.h"

namespace korvelin::testing {
namespace {

constexpr char kCatalogPath[] = "/v2/distribution/content";
constexpr char kUpdatePrefix[] = "/v2/distribution/content/update/";
constexpr char kReleasesPrefix[] = "/v2/distribution/content/releases/";
constexpr char kMaintenancePath[] = "/v2/launcher/maintenance";
constexpr char kCursorPrefix[] = "page-";

std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

DoubleResponse unauthorized() { return DoubleResponse::error(401, "unauthorized", "Sign in first."); }

}  // namespace

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == key) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::function<std::optional<std::string>(const DoubleRequest&)> auth_model_accounts(const AuthModel& model) {
  return [&model](const DoubleRequest& request) -> std::optional<std::string> {
    auto account = model.account_for_request(request);
    if (!account) return std::nullopt;
    return account->id;
  };
}

ContentModel::ContentModel(ContentModelOptions options) : options_(std::move(options)) {}

void ContentModel::install(ApiDouble& server) {
  auto handler = [this](const DoubleRequest& request) { return handle(request); };
  server.route("GET", kCatalogPath, handler);
  server.route("GET", kMaintenancePath, handler);
  server.route_prefix("GET", kUpdatePrefix, handler);
  server.route_prefix("GET", kReleasesPrefix, handler);
}

void ContentModel::set_catalog(std::vector<Json> items) {
  std::lock_guard lock(mutex_);
  catalog_ = std::move(items);
  page_bodies_.clear();
}

void ContentModel::set_manifest(const std::string& locale, Json manifest) {
  std::lock_guard lock(mutex_);
  manifests_[locale] = std::move(manifest);
}

Json ContentModel::manifest(const std::string& locale) const {
  std::lock_guard lock(mutex_);
  auto it = manifests_.find(locale);
  return it == manifests_.end() ? Json(nullptr) : it->second;
}

std::vector<Json> ContentModel::catalog() const {
  std::lock_guard lock(mutex_);
  return catalog_;
}

void ContentModel::set_maintenance(bool enabled, std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  maintenance_ = {{"enabled", enabled}, {"message", message ? Json(*message) : Json(nullptr)}};
}

void ContentModel::set_presentation(const std::string& release_id, const std::string& locale, Json document) {
  std::lock_guard lock(mutex_);
  presentations_[{release_id, locale}] = std::move(document);
}

void ContentModel::answer_next(std::string path, DoubleResponse response, int times) {
  std::lock_guard lock(mutex_);
  auto& queue = overrides_[std::move(path)];
  for (int i = 0; i < times; ++i) queue.push_back(response);
}

void ContentModel::script(std::string path, std::vector<DoubleResponse> responses) {
  std::lock_guard lock(mutex_);
  auto& queue = overrides_[std::move(path)];
  for (auto& response : responses) queue.push_back(std::move(response));
}

DoubleResponse ContentModel::handle(const DoubleRequest& request) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = overrides_.find(request.path); it != overrides_.end() && !it->second.empty()) {
      DoubleResponse response = std::move(it->second.front());
      it->second.pop_front();
      return response;
    }
  }
  if (request.path == kMaintenancePath) {
    if (options_.maintenance_source) {
      const Maintenance now = options_.maintenance_source();
      const Json body = {{"enabled", now.enabled}, {"message", now.message ? Json(*now.message) : Json(nullptr)}};
      return DoubleResponse::json(200, to_compact_json(body));
    }
    std::lock_guard lock(mutex_);
    return DoubleResponse::json(200, to_compact_json(maintenance_));
  }
  if (!options_.account_for_request || !options_.account_for_request(request)) return unauthorized();
  if (request.path == kCatalogPath) return catalog(request);
  if (request.path.starts_with(kUpdatePrefix)) return content_update(request);
  return presentation(request);
}

DoubleResponse ContentModel::catalog(const DoubleRequest& request) {
  const auto limit_text = query_value(request.query, "limit");
  const std::size_t limit = limit_text ? std::strtoul(limit_text->c_str(), nullptr, 10) : 100;
  if (limit == 0 || limit > 100) return DoubleResponse::error(400, "validation_error", "Bad limit.");
  std::size_t offset = 0;
  if (auto cursor = query_value(request.query, "cursor")) {
    if (!cursor->starts_with(kCursorPrefix)) return DoubleResponse::error(400, "validation_error", "Bad cursor.");
    offset = std::strtoul(cursor->c_str() + sizeof kCursorPrefix - 1, nullptr, 10);
  }
  std::lock_guard lock(mutex_);
  auto cached = page_bodies_.find({offset, limit});
  if (cached == page_bodies_.end()) {
    const std::size_t end = std::min(catalog_.size(), offset + limit);
    Json page = Json::object();
    page["items"] = Json::array();
    for (std::size_t i = std::min(offset, end); i < end; ++i) page["items"].push_back(catalog_[i]);
    page["hasMore"] = end < catalog_.size();
    page["nextCursor"] = end < catalog_.size() ? Json(kCursorPrefix + std::to_string(end)) : Json(nullptr);
    cached = page_bodies_.emplace(std::make_pair(offset, limit), to_compact_json(page)).first;
  }
  return DoubleResponse::json(200, cached->second);
}

DoubleResponse ContentModel::content_update(const DoubleRequest& request) {
  const std::string locale = request.path.substr(sizeof kUpdatePrefix - 1);
  std::lock_guard lock(mutex_);
  auto it = manifests_.find(locale);
  if (it == manifests_.end()) return DoubleResponse::error(404, "not_found", "No deployment for this locale.");
  const auto current = query_value(request.query, "currentDeploymentId");
  if (current && it->second.value("deploymentId", std::string()) == *current) {
    DoubleResponse response;
    response.status = 204;
    return response;
  }
  return DoubleResponse::json(200, to_compact_json(it->second));
}

DoubleResponse ContentModel::presentation(const DoubleRequest& request) {
  const std::string rest = request.path.substr(sizeof kReleasesPrefix - 1);
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos || rest.substr(slash) != "/presentation") {
    return DoubleResponse::error(404, "not_found", "No route for this path.");
  }
  const auto locale = query_value(request.query, "contentLocale");
  std::lock_guard lock(mutex_);
  auto it = presentations_.find({rest.substr(0, slash), locale.value_or("")});
  if (it == presentations_.end()) return DoubleResponse::error(404, "not_found", "No presentation.");
  return DoubleResponse::json(200, to_compact_json(it->second));
}

}  // namespace korvelin::testing
