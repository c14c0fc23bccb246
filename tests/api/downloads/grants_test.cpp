/*
 * Checks how a grants answer becomes either one granted package or a NativeError, comparing table
 * errors as whole values. The in-memory tests build Json with small helpers and pass it through
 * read_exact_grant_response, which judges the shape, and then map_exact_grant_state, which judges
 * the requested package. The fixture tests call fetch_exact_grants against a server double, so the
 * request line, headers, transport faults and parsing are covered as well. There the grant routes
 * are installed before the first fetch, and the server's journal of requests is shared with
 * sign-in.
 */
#include <gtest/gtest.h>

#include "api/state/api_state.h"
#include "api/auth/sign_in.h"
#include "api/downloads/grants.h"
#include "sim/api_double.h"
#include "sim/grant_routes.h"
#include "support/signin_fixture.h"

namespace korvelin {
namespace {

using testing::DoubleResponse;
using testing::Fault;

constexpr const char* kPackageId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kDeployment = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The defaults describe the release that request() asks for, so a case names only what it changes.
// The route follows the code: "pack" gives "maps/pack". The hash is 64 hex digits, the length of a
// SHA-256.
Json release(std::string code = "pack", std::string id = kPackageId, std::string version = "1.0") {
  return Json{{"releaseId", id}, {"packageCode", code}, {"routePath", "maps/" + code},
              {"version", version}, {"sha256", std::string(64, 'a')}, {"sizeBytes", 512}};
}

Json manifest(std::string target = "premium", Json releases = Json::array({release()}), std::string locale = "en") {
  return Json{{"target", target}, {"contentLocale", locale}, {"deploymentId", kDeployment},
              {"generation", 3},  {"activatedAt", nullptr},  {"releases", releases}};
}

// Leaving out manifest_json omits the key, while Json(nullptr) writes "manifest": null. The
// decision table needs both forms and expects the same error for them.
Json item(std::string code, std::string state, std::optional<Json> manifest_json = std::nullopt) {
  Json out{{"packageCode", code}, {"state", state}};
  if (manifest_json) out["manifest"] = *manifest_json;
  return out;
}

DownloadInput request(std::string version = "1.0") {
  return DownloadInput{"pack", kPackageId, "T", "en", std::nullopt, std::move(version), kPackageId, std::nullopt};
}

// Runs reading and mapping in turn. A refused shape comes back under the code "test", which no row
// of the table expects, so a badly built case cannot pass as a mapping error.
Result<ExactGrant> decide(const Json& items, const DownloadInput& input = request()) {
  auto read = read_exact_grant_response(Json{{"items", items}});
  if (!read) return fail("test", "unreadable answer");
  return map_exact_grant_state(*read, input, "en");
}

TEST(ExactGrants, DecisionTable) {
  const NativeError not_authorized = new_native_error("exact_package_access_denied", "This package is not authorized.");
  const NativeError membership = new_native_error("content_update_manifest_invalid", "Invalid exact package membership.");
  struct Case {
    const char* name;
    Json items;
    DownloadInput input;
    NativeError error;
  };
  // The messages tell which check refused, since several rows share a code. A "ru" manifest for an
  // "en" request breaks the manifest's own rules, whereas a "free" one satisfies them and fails
  // only on membership. In "the first item decides" a granted item follows the revoked one with
  // the same code and must not be reached.
  const Case cases[] = {
      {"no items", Json::array(), request(), not_authorized},
      {"only other packages", Json::array({item("other", "granted", manifest())}), request(), not_authorized},
      {"the first item decides", Json::array({item("pack", "revoked"), item("pack", "granted", manifest())}), request(),
       new_native_error("exact_package_grant_revoked", "The package grant was revoked.")},
      {"expired", Json::array({item("pack", "expired")}), request(),
       new_native_error("exact_package_grant_expired", "The package grant expired.")},
      {"unavailable", Json::array({item("pack", "unavailable")}), request(),
       new_native_error("exact_package_unavailable", "This package is unavailable in the selected language.")},
      {"state with a capital", Json::array({item("pack", "Granted", manifest())}), request(),
       new_native_error("content_update_manifest_invalid", "Invalid grant selection.")},
      {"granted without manifest", Json::array({item("pack", "granted")}), request(),
       new_native_error("content_update_manifest_invalid", "Missing grant membership.")},
      {"granted with manifest null", Json::array({item("pack", "granted", Json(nullptr))}), request(),
       new_native_error("content_update_manifest_invalid", "Missing grant membership.")},
      {"another locale fails the manifest's own rules",
       Json::array({item("pack", "granted", manifest("premium", Json::array({release()}), "ru"))}), request(),
       new_native_error("content_update_manifest_invalid", "Korvelin returned invalid content update information.")},
      {"a valid free manifest", Json::array({item("pack", "granted", manifest("free"))}), request(), membership},
      {"two releases", Json::array({item("pack", "granted", manifest("premium", Json::array({release(), release("b", "1c9e6679-7425-40de-944b-e07fc1f90ae7")})))}),
       request(), membership},
      {"another version", Json::array({item("pack", "granted", manifest())}), request("2.0"),
       new_native_error("exact_package_access_denied",
                        "The selected exact package is no longer authorized. Refresh the catalog.")},
  };
  for (const auto& c : cases) {
    auto result = decide(c.items, c.input);
    // error() is read next and needs a failed result, so a case that is granted by mistake ends
    // the test here.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }

  // An unknown state on another package before the requested one is skipped.
  auto granted = decide(Json::array({item("other", "weird"), item("pack", "granted", manifest())}));
  ASSERT_TRUE(granted) << granted.error().message;
  EXPECT_EQ(granted->release.release_id, kPackageId);
  EXPECT_EQ(granted->manifest.deployment_id, kDeployment);
  EXPECT_EQ(granted->manifest.releases.size(), 1u);
}

TEST(ExactGrants, AnswerShapeIsReadWholeOrNotAtAll) {
  // Unknown keys are tolerated beside "items" and inside an item. The state "x" also reads without
  // error, because states are judged only in the mapping step.
  EXPECT_TRUE(read_exact_grant_response(Json{{"items", Json::array()}, {"extra", 1}}));
  EXPECT_TRUE(read_exact_grant_response(Json{{"items", Json::array({Json{{"packageCode", "p"}, {"state", "x"}, {"other", 1}}})}}));
  // One bad item refuses the whole answer: a missing or numeric packageCode, or a manifest that
  // has only its target.
  for (const Json& bad : {Json::object(), Json{{"items", Json::object()}}, Json::array(),
                          Json{{"items", Json::array({Json{{"state", "granted"}}})}},
                          Json{{"items", Json::array({Json{{"packageCode", 1}, {"state", "granted"}}})}},
                          Json{{"items", Json::array({item("p", "granted", Json{{"target", "premium"}})})}}}) {
    EXPECT_FALSE(read_exact_grant_response(bad)) << bad.dump();
  }
}

// Runs the fetch against the server double. Members are built in declaration order, so world has
// to stay first: grants and state are both made from it.
struct GrantsOverHttps : ::testing::Test {
  testing::SignInWorld world;
  testing::GrantModel grants{world.model};
  std::unique_ptr<ApiState> state = world.new_state();

  void SetUp() override { grants.install(*world.server); }
  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  // Without a token the caller gets an empty string and carries on.
  std::string sign_in() {
    EXPECT_TRUE(auth_login(*state, {testing::kAliceName, testing::kAlicePassword, "pc"}));
    return current_access_token(*state).value_or("");
  }
};

TEST_F(GrantsOverHttps, BearerOnlyGetAnswersTheAccountsItems) {
  const std::string token = sign_in();
  const auto account = world.model.find_account(testing::kAliceName);
  ASSERT_TRUE(account);
  grants.set_items(account->id, "en", {item("pack", "granted", manifest())});
  // Drops what sign-in recorded, so that the count of one below covers the fetch alone.
  world.server->clear_journal();

  auto fetched = fetch_exact_grants(state->api_http, state->api_base, "en", token);
  ASSERT_TRUE(fetched) << fetched.error().message;
  ASSERT_EQ(fetched->size(), 1u);
  EXPECT_TRUE(map_exact_grant_state(*fetched, request(), "en"));

  const auto journal = world.server->journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].method, "GET");
  EXPECT_EQ(journal[0].target, "/v2/distribution/content/grants/en");
  EXPECT_EQ(*journal[0].header("Authorization"), "Bearer " + token);
  // A null header pointer means the header was not sent: this request carries the bearer token and
  // no device proof.
  EXPECT_EQ(journal[0].header("X-Korvelin-Device-Proof"), nullptr);
  EXPECT_TRUE(journal[0].body.empty());

  // Items were set for "en" only. A locale without grants is a successful empty list, not an
  // error.
  auto other_locale = fetch_exact_grants(state->api_http, state->api_base, "ru", token);
  ASSERT_TRUE(other_locale);
  EXPECT_TRUE(other_locale->empty());

  auto refused = fetch_exact_grants(state->api_http, state->api_base, "en", "not-a-token");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().technical, "http_status=401");
}

TEST_F(GrantsOverHttps, BoundedReadAndShapeErrors) {
  const std::string path = "/v2/distribution/content/grants/zh-CN";
  struct Case {
    const char* name;
    DoubleResponse response;
    NativeError error;
  };
  // The body is only 12 bytes, but the declared length is 16777217, one above 16 MiB. The refusal
  // therefore has to come from the announced length, not from counting what arrives.
  DoubleResponse too_long = DoubleResponse::json(200, "{\"items\":[]}");
  too_long.declared_length = 16 * 1024 * 1024 + 1;
  // The text is valid JSON, so the network_error row can only come from the interruption and not
  // from parsing.
  DoubleResponse cut = DoubleResponse::json(200, "{\"items\":[]}");
  cut.fault = Fault::close;
  cut.fault_after = 3;
  const Case cases[] = {
      {"announced above the limit", too_long,
       new_native_error("invalid_response", "Korvelin returned invalid download information. Retry the download.")},
      {"body cut", cut, new_native_error("network_error", "The response was interrupted. Check your connection and retry.")},
      {"not the expected shape", DoubleResponse::json(200, R"({"items":{}})"),
       new_native_error("malformed_response", "The response could not be read.")},
      {"a key twice", DoubleResponse::json(200, R"({"items":[],"items":[]})"),
       new_native_error("malformed_response", "The response could not be read.")},
  };
  for (const auto& c : cases) {
    // The scripted answer replaces the grant route's own, so no sign-in is needed and the bearer
    // can be any text. The path has to name the same locale as the fetch.
    world.server->respond("GET", path, c.response);
    auto result = fetch_exact_grants(state->api_http, state->api_base, "zh-CN", "token");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace korvelin
