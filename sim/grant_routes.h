#pragma once

// The API double's model of exact-package grants: per account and content
// locale, the grant items the server answers on
// GET /v2/distribution/content/grants/{locale}. Only a known, unexpired
// access token of the auth model is served (Bearer); anything else is 401.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "sim/api_double.h"

namespace korvelin::testing {

class AuthModel;

class GrantModel {
 public:
  // The model reads accounts from `accounts`, which must outlive it.
  explicit GrantModel(const AuthModel& accounts) : accounts_(accounts) {}

  // Registers the route. The model must outlive the double.
  void install(ApiDouble& server);

  // Replaces the grant items of one account and locale (each an
  // ExactGrantItem object as the server writes it).
  void set_items(const std::string& account_id, const std::string& locale, std::vector<Json> items);

 private:
  DoubleResponse answer(const DoubleRequest& request) const;

  const AuthModel& accounts_;
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::vector<Json>>> items_;  // account -> locale -> items
};

}  // namespace korvelin::testing
