#pragma once

// The API double's model of content: the paged catalog, the content update
// manifests per locale, public maintenance and release presentations. It
// answers as the real API does: the catalog in pages behind an opaque cursor,
// 204 for a content update when the launcher already holds the current
// deployment, 401 without a known bearer token. Answers can be scripted per
// path for the next request(s), to play a server that loops, stalls or lies.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/state/view_state.h"
#include "core/json.h"
#include "sim/api_double.h"

namespace korvelin::testing {

class AuthModel;

struct ContentModelOptions {
  // The account id behind a request's bearer token; nullopt answers 401.
  std::function<std::optional<std::string>(const DoubleRequest&)> account_for_request;
  // Where the public maintenance request takes its answer from (the event
  // stream's model, say); the model's own `set_maintenance` state when empty.
  std::function<Maintenance()> maintenance_source{};
};

// Accounts of the auth model's live sessions.
std::function<std::optional<std::string>(const DoubleRequest&)> auth_model_accounts(const AuthModel& model);

// The value of one query key, form-decoded; nullopt when it is not there.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

class ContentModel {
 public:
  explicit ContentModel(ContentModelOptions options);

  // Registers the routes. The model must outlive the double.
  void install(ApiDouble& server);

  // The catalog's items in order, served in pages of the request's limit.
  void set_catalog(std::vector<Json> items);
  void set_manifest(const std::string& locale, Json manifest);
  // The locale's manifest as served; null when there is none.
  Json manifest(const std::string& locale) const;
  std::vector<Json> catalog() const;
  void set_maintenance(bool enabled, std::optional<std::string> message);
  // The document for a release and locale; it is answered as it stands.
  void set_presentation(const std::string& release_id, const std::string& locale, Json document);

  // The next `times` requests to `path` (without query) get `response`.
  void answer_next(std::string path, DoubleResponse response, int times = 1);
  // Answers for the next requests to `path`, one each, in order.
  void script(std::string path, std::vector<DoubleResponse> responses);

 private:
  DoubleResponse handle(const DoubleRequest& request);
  DoubleResponse catalog(const DoubleRequest& request);
  DoubleResponse content_update(const DoubleRequest& request);
  DoubleResponse presentation(const DoubleRequest& request);

  ContentModelOptions options_;
  mutable std::mutex mutex_;
  std::vector<Json> catalog_;
  std::map<std::pair<std::size_t, std::size_t>, std::string> page_bodies_;  // (offset, limit) -> body
  std::map<std::string, Json> manifests_;
  Json maintenance_ = {{"enabled", false}, {"message", nullptr}};
  std::map<std::pair<std::string, std::string>, Json> presentations_;
  std::map<std::string, std::deque<DoubleResponse>, std::less<>> overrides_;
};

}  // namespace korvelin::testing
