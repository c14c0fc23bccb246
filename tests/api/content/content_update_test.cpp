/*
 * Runs the content update check, the lane commit and the content sync against an API double served
 * from this process, with a launcher signed in through it. A test sets the manifest for a locale,
 * calls the check, and then judges it by the returned value or error, the double's request journal
 * and the lane file on disk. The lane stored by one check decides what the next one sends, so the
 * order of calls within a test matters. Journal entries pile up until cleared, which is why tests
 * either clear them or count by path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "api/auth/auth_wire.h"
#include "api/content/content_lanes.h"
#include "api/content/content_sync.h"
#include "api/content/content_update.h"
#include "api/auth/session.h"
#include "api/content/content_world.h"
#include "support/stderr_capture.h"

namespace korvelin {
namespace {

using testing::ContentWorld;
using testing::DoubleResponse;

constexpr char kDeploymentEn[] = "d0000000-0000-4000-8000-0000000000e1";
constexpr char kDeploymentRu[] = "d0000000-0000-4000-8000-0000000000a2";

// Builds a manifest in wire form with two releases. The formatted id has 36 characters, such as
// e0000000-0000-4000-8000-000000000001 for i = 1, and its terminator fills the last of the 37
// bytes.
Json manifest_json(const std::string& locale, const std::string& deployment, uint64_t generation = 3) {
  Json releases = Json::array();
  for (int i = 0; i < 2; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "e0000000-0000-4000-8000-%012d", i);
    releases.push_back({{"releaseId", id}, {"packageCode", "pkg-" + std::to_string(i)},
                        {"routePath", "maps/" + std::to_string(i) + ".json"}, {"version", "2.0"},
                        {"sha256", std::string(64, 'd')}, {"sizeBytes", 99}});
  }
  return {{"target", "premium"}, {"contentLocale", locale}, {"deploymentId", deployment},
          {"generation", generation}, {"activatedAt", "2026-02-01T00:00:00Z"}, {"releases", releases}};
}

std::string update_path(const std::string& locale) { return "/v2/distribution/content/update/" + locale; }

// Each test gets a fresh fixture, so it starts with its own temporary folder and no lane file.
class ContentUpdateTest : public ::testing::Test {
 protected:
  // Must name the file the lane store really writes. Several tests assert that this file does not
  // exist, and a wrong path would let them pass; the first test guards against that by reading the
  // file here after a commit.
  std::string lanes_file() const {
    return world.world.folders.dir.join("data/KorvelinLauncher/downloads/content-lanes.json");
  }
  std::string lanes_text() const { return world.world.folders.dir.read("data/KorvelinLauncher/downloads/content-lanes.json"); }

  ContentWorld world;
  testing::StderrCapture log;
};

TEST_F(ContentUpdateTest, FirstCheckStoresTheLaneAndTheNextSendsItsDeploymentAndGets204WithoutAWrite) {
  world.content.set_manifest("en", manifest_json("en", kDeploymentEn));
  auto state = world.state();
  auto first = check_content_update_locked(*state, "en");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The outer value says that the check succeeded, the inner one that a manifest came back. A 204
  // gives success with the inner value empty.
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->activated_at, "2026-02-01T00:00:00Z");
  auto requests = world.requests_to(update_path("en"));
  ASSERT_EQ(requests.size(), 1u);
  // Nothing was stored yet, so there is no current deployment to name in the query.
  EXPECT_EQ(requests[0].query, "");
  EXPECT_EQ(*requests[0].header("Accept"), "application/json");
  auto store = load_content_lanes();
  ASSERT_TRUE(store.has_value());
  ASSERT_EQ(store->lanes.size(), 1u);
  EXPECT_EQ(store->account_id, world.account_id());
  EXPECT_EQ(store->lanes[0], lane_from_manifest(**first));
  // The activation time reaches the caller through the manifest but is not persisted with the
  // lane.
  EXPECT_EQ(lanes_text().find("activatedAt"), std::string::npos);

  // Both text and modification time are kept, because rewriting identical bytes would leave the
  // text equal and show up in the time alone.
  const std::string before = lanes_text();
  const auto modified = std::filesystem::last_write_time(lanes_file());
  auto second = check_content_update_locked(*state, "en");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  requests = world.requests_to(update_path("en"));
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].query, std::string("currentDeploymentId=") + kDeploymentEn);
  EXPECT_EQ(lanes_text(), before);
  EXPECT_EQ(std::filesystem::last_write_time(lanes_file()), modified);
}

TEST_F(ContentUpdateTest, ALocaleOutsideTheThreeFailsBeforeAnyRequest) {
  auto state = world.state();
  // Signing in has already put requests in the journal; they must go before an empty journal can
  // prove anything.
  world.world.server->clear_journal();
  // "EN" and "zh-cn" differ from the spellings "en" and "zh-CN" by case alone, so the locale is
  // matched exactly and not normalised.
  for (const char* locale : {"EN", "zh-cn", "de"}) {
    auto result = check_content_update_locked(*state, locale);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), new_native_error("validation_error", "Content locale is invalid."));
  }
  EXPECT_TRUE(world.world.server->journal().empty());
}

TEST_F(ContentUpdateTest, AnExpiredSessionIsRefreshedOnceDuringACheck) {
  world.content.set_manifest("ru", manifest_json("ru", kDeploymentRu));
  auto state = world.state();
  (**state->session.lock())->access_expiry = std::chrono::steady_clock::now();
  // The launcher's own expiry was just moved to now. Expiring the double's tokens as well means
  // the old token could not have served the check.
  world.world.model.expire_access_tokens();
  world.world.server->clear_journal();
  auto result = check_content_update_locked(*state, "ru");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(world.requests_to(kRefreshPath).size(), 1u);
  // A single update request shows that the refresh came first; a refresh prompted by a refused
  // update would have left two here.
  EXPECT_EQ(world.requests_to(update_path("ru")).size(), 1u);
}

TEST_F(ContentUpdateTest, RejectedAnswersWriteNothing) {
  struct Case {
    const char* what;
    DoubleResponse answer;
    std::string code;
  };
  // The first answer is a well-formed manifest for "ru" given to a check for "en", so it parses
  // and then fails the locale comparison. The second fails while parsing, and the third passes on
  // the server's own error code.
  const Case cases[] = {
      {"manifest for another locale", DoubleResponse::json(200, to_compact_json(manifest_json("ru", kDeploymentRu))),
       "content_update_manifest_invalid"},
      {"not a manifest", DoubleResponse::json(200, R"({"target":"premium"})"), "malformed_response"},
      {"server error", DoubleResponse::error(500, "server_unavailable"), "server_unavailable"},
  };
  auto state = world.state();
  for (const auto& c : cases) {
    world.content.answer_next(update_path("en"), c.answer);
    auto result = check_content_update_locked(*state, "en");
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    // The file was absent at the start, so checking after each case also names the first one that
    // wrote it.
    EXPECT_FALSE(std::filesystem::exists(lanes_file())) << c.what;
  }
}

TEST_F(ContentUpdateTest, SigningOutDuringTheRequestMakesTheAnswerStale) {
  auto state = world.state();
  // The answer is built while the request is in flight: the user signs out then.
  world.world.server->route_prefix("GET", "/v2/distribution/content/update/", [&](const testing::DoubleRequest&) {
    // Runs after the request was sent and before its answer is read, so the session seen at the
    // start of the check is gone when the answer arrives.
    set_auth_state(*state, std::nullopt);
    return DoubleResponse::json(200, to_compact_json(manifest_json("en", kDeploymentEn)));
  });
  // The body is a valid manifest for the locale asked for, which leaves the changed session as the
  // reason for the refusal.
  auto result = check_content_update_locked(*state, "en");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), new_native_error("content_update_stale", "Content session changed."));
  EXPECT_FALSE(std::filesystem::exists(lanes_file()));
}

TEST_F(ContentUpdateTest, CommitKeepsOtherLocalesAndReplacesAnotherAccountsLanes) {
  auto state = world.state();
  ContentLaneState other{"free", "zh-CN", kDeploymentRu, 5, {}, {"x/y.json"}, std::string(kDeploymentEn)};
  ASSERT_TRUE(commit_content_lane(world.account_id(), other).has_value());
  world.content.set_manifest("en", manifest_json("en", kDeploymentEn));
  world.content.set_manifest("ru", manifest_json("ru", kDeploymentRu));
  ASSERT_TRUE(check_content_update_locked(*state, "ru").has_value());
  ASSERT_TRUE(check_content_update_locked(*state, "en").has_value());
  auto store = load_content_lanes();
  ASSERT_TRUE(store.has_value());
  // Lanes come back ordered by locale, not by time of commit: zh-CN was committed first and is
  // last, and ru was checked before en but follows it.
  ASSERT_EQ(store->lanes.size(), 3u);
  EXPECT_EQ(store->lanes[0].content_locale, "en");
  EXPECT_EQ(store->lanes[1].content_locale, "ru");
  EXPECT_EQ(store->lanes[2], other);

  // Committing under another account id drops the three lanes held so far. The check after it does
  // the same in return, leaving one lane, ru, under the signed-in account.
  ASSERT_TRUE(commit_content_lane("bbbbbbbb-0000-4000-8000-000000000002", other).has_value());
  ASSERT_TRUE(check_content_update_locked(*state, "ru").has_value());
  store = load_content_lanes();
  ASSERT_EQ(store->lanes.size(), 1u);
  EXPECT_EQ(store->account_id, world.account_id());
  // The other account's lane was not this account's: no current deployment was sent.
  EXPECT_EQ(world.requests_to(update_path("ru")).back().query, "");
}

TEST_F(ContentUpdateTest, SyncWithAnOldEpochIsStaleBeforeTheRequest) {
  world.content.set_manifest("en", manifest_json("en", kDeploymentEn));
  auto state = world.state();
  const uint64_t epoch = snapshot_content_view(*state).auth_epoch;
  world.world.server->clear_journal();
  // The last field asks for the catalog. Even so, the old epoch stops the sync before either the
  // update or the catalog route is called.
  auto stale = content_sync(*state, {"en", epoch - 1, true});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, "content_update_stale");
  EXPECT_TRUE(world.requests_to(update_path("en")).empty());
  EXPECT_TRUE(world.requests_to("/v2/distribution/content").empty());
  EXPECT_FALSE(std::filesystem::exists(lanes_file()));
}

TEST_F(ContentUpdateTest, SyncLoadsTheCatalogWhenTheLaneChangedOrWhenAsked) {
  world.content.set_manifest("en", manifest_json("en", kDeploymentEn));
  world.content.set_catalog({testing::catalog_item(1)});
  auto state = world.state();
  // One epoch serves the three syncs below, since storing a lane does not change it.
  const uint64_t epoch = snapshot_content_view(*state).auth_epoch;
  auto first = content_sync(*state, {"en", epoch, false});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto reply = parse_json_strict(*first).value();
  EXPECT_EQ(reply["authEpoch"], epoch);
  EXPECT_EQ(reply["lane"]["deploymentId"], kDeploymentEn);
  ASSERT_TRUE(reply["catalog"].is_array());
  EXPECT_EQ(reply["catalog"].size(), 1u);

  // Same lane and no request for the catalog: the catalog is null, while the lane is still given
  // in full.
  auto unchanged = parse_json_strict(content_sync(*state, {"en", epoch, false}).value()).value();
  EXPECT_TRUE(unchanged["catalog"].is_null());
  EXPECT_EQ(unchanged["lane"], reply["lane"]);
  auto asked = parse_json_strict(content_sync(*state, {"en", epoch, true}).value()).value();
  EXPECT_TRUE(asked["catalog"].is_array());
  // Paths are compared whole, so update requests under the same prefix are not counted. The two
  // are the first sync, whose lane was new, and the one that asked.
  EXPECT_EQ(world.requests_to("/v2/distribution/content").size(), 2u);
}

}  // namespace
}  // namespace korvelin
