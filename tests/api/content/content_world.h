#pragma once

// A signed-in launcher against the API double's sign-in and content models,
// over real HTTPS on loopback, with its folders in a fresh temporary folder.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "api/state/api_state.h"
#include "api/auth/sign_in.h"
#include "sim/content_routes.h"
#include "support/signin_fixture.h"

namespace korvelin::testing {

class ContentWorld {
 public:
  ContentWorld() : content({auth_model_accounts(world.model)}) { content.install(*world.server); }
  // The double's routes use the content model, which goes first.
  ~ContentWorld() { world.server->stop(); }
  ContentWorld(const ContentWorld&) = delete;
  ContentWorld& operator=(const ContentWorld&) = delete;

  // A launcher state whose catalog client waits at most `catalog_read_limit`
  // between reads; signed in as alice unless told otherwise.
  std::unique_ptr<ApiState> state(bool signed_in = true,
                                  std::optional<std::chrono::milliseconds> catalog_read_limit = std::nullopt) {
    auto api = HttpClient::api(world.server->wiring());
    auto options = http_profile_options(HttpProfile::catalog, world.server->wiring());
    if (catalog_read_limit) options.read_limit = catalog_read_limit;
    auto catalog = HttpClient::create(options);
    if (!api || !catalog) return nullptr;
    auto built = std::make_unique<ApiState>(world.server->base_url(), kTestProductionOrigin,
                                            ApiClients{*api, *catalog, *api, *api}, world.folders.dir.join("zel"));
    if (signed_in) {
      auto view = auth_login(*built, {kAliceName, kAlicePassword, "test pc"});
      EXPECT_TRUE(view.has_value());
    }
    return built;
  }

  std::string account_id() const { return world.model.find_account(kAliceName)->id; }

  std::vector<DoubleRequest> requests_to(std::string_view path) const {
    std::vector<DoubleRequest> out;
    for (auto& request : world.server->journal()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }

  SignInWorld world;
  ContentModel content;
};

// A catalog item of the wire form, numbered.
inline Json catalog_item(std::size_t n) {
  char id[37];
  std::snprintf(id, sizeof id, "c0000000-0000-4000-8000-%012zx", n);
  return {{"id", id},
          {"packageCode", "pkg-" + std::to_string(n)},
          {"accessKind", "owned"},
          {"regionCode", "eu"},
          {"version", "1.0." + std::to_string(n)},
          {"requiredPlan", "standard"},
          {"publishedAt", "2026-01-01T00:00:00Z"},
          {"catalogMetadata", {{"title", "Item " + std::to_string(n)}}},
          {"artifact", {{"sizeBytes", 1000 + n}}}};
}

}  // namespace korvelin::testing
