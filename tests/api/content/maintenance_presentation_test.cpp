/*
 * Checks the public maintenance answer, the launcher's stored maintenance view with its revision,
 * and the lookup of a release's presentation. The double is given an answer or a route handler,
 * the launcher function is called, and the result is compared with exact errors or serialized
 * text. Handlers that change the launcher's state while a request is in flight show what happens
 * when the answer arrives too late.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/content/content_world.h"
#include "api/content/maintenance.h"
#include "api/content/presentation.h"
#include "api/auth/session.h"
#include "support/stderr_capture.h"

namespace korvelin {
namespace {

using testing::ContentWorld;
using testing::DoubleResponse;

constexpr char kMaintenance[] = "/v2/launcher/maintenance";
constexpr char kRelease[] = "e0000000-0000-4000-8000-00000000abcd";

// Two bytes per character make a limit in characters tell apart from one in bytes.
std::string utf8_scalars(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\xD0\x96";  // two bytes, one character
  return text;
}

TEST(PublicMaintenance, AnswersItsStateWithoutCredentialsWithinItsCaps) {
  ContentWorld world;
  auto state = world.state(false);
  world.content.set_maintenance(true, "Back at noon.");
  EXPECT_EQ(fetch_public_maintenance(*state).value(), (PublicMaintenance{true, "Back at noon."}));
  // The header lookup gives a null pointer for a header that was not sent.
  EXPECT_EQ(world.requests_to(kMaintenance).back().header("Authorization"), nullptr);
  EXPECT_EQ(public_maintenance_json({false, std::nullopt}), R"({"enabled":false,"message":null})");

  // 500 characters are 1000 bytes and pass, so the message limit counts characters. With 501 the
  // answer is refused, even though maintenance is off.
  world.content.set_maintenance(false, utf8_scalars(500));
  EXPECT_TRUE(fetch_public_maintenance(*state).has_value());
  world.content.set_maintenance(false, utf8_scalars(501));
  EXPECT_EQ(fetch_public_maintenance(*state).error(),
            new_native_error("invalid_response", "Maintenance response is invalid."));
  testing::StderrCapture log;
  // In turn: the required flag is missing, it has the wrong type, and the body is not an object.
  // These fail as malformed, with a different code from a message that is too long.
  for (const char* body : {R"({"message":"x"})", R"({"enabled":"yes"})", R"([true])"}) {
    world.content.answer_next(kMaintenance, DoubleResponse::json(200, body));
    EXPECT_EQ(fetch_public_maintenance(*state).error().code, "malformed_response") << body;
  }
  world.content.answer_next(kMaintenance, DoubleResponse::error(503, "server_unavailable"));
  EXPECT_EQ(fetch_public_maintenance(*state).error().code, "server_unavailable");
}

TEST(PublicMaintenance, StateCommandRefreshesOnlyWhileSignedOutAndOnlyOnChange) {
  ContentWorld world;
  auto state = world.state(false);
  world.content.set_maintenance(true, std::nullopt);
  auto view = refreshed_maintenance_view(*state);
  // The view starts at revision 0 with no state, so the first answer is a change and makes it 1.
  EXPECT_EQ(serialize_maintenance_state(view), R"({"revision":1,"authenticated":false,"state":{"enabled":true,"message":null}})");
  EXPECT_EQ(refreshed_maintenance_view(*state).revision, 1u);  // the same answer: no new revision
  world.content.set_maintenance(true, "");
  EXPECT_EQ(refreshed_maintenance_view(*state).revision, 2u);  // an empty message differs from none

  // A change made while the request is in flight wins over the public answer.
  world.world.server->route("GET", kMaintenance, [&](const testing::DoubleRequest&) {
    // Takes the view's lock while the refresh waits for this answer, so the refresh must not hold
    // that lock across its request.
    state->maintenance_view.lock_or_die(kMaintenanceLock)->revision += 5;
    return DoubleResponse::json(200, R"({"enabled":false})");
  });
  view = refreshed_maintenance_view(*state);
  // Revision 2 from the empty message plus the 5 added by the handler. The late answer adds no
  // revision, and its enabled = false does not reach the state.
  EXPECT_EQ(view.revision, 7u);
  EXPECT_EQ(view.state, (Maintenance{true, ""}));

  // Signed in: no request at all.
  auto signed_in = world.state(true);
  // The refreshes above are still in the journal and would be taken for requests of the signed-in
  // launcher.
  world.world.server->clear_journal();
  EXPECT_TRUE(refreshed_maintenance_view(*signed_in).authenticated);
  EXPECT_TRUE(world.requests_to(kMaintenance).empty());
}

// A failed fetch is not reported as an error: the view comes back as it was, here still at
// revision 0 with no state, and the failure does not count as a change.
TEST(PublicMaintenance, UnreachableServerAnswersTheStoredView) {
  testing::SignInWorld world;
  auto state = world.unreachable_state();
  testing::StderrCapture log;
  EXPECT_EQ(serialize_maintenance_state(refreshed_maintenance_view(*state)),
            R"({"revision":0,"authenticated":false,"state":null})");
}

TEST(ContentPresentation, ChecksTheIdentityAskedForAndTheOneAnswered) {
  ContentWorld world;
  auto signed_out = world.state(false);
  // These run signed out on purpose. They get the validation error, while the valid pair after the
  // loop gets "unauthorized", so the identity is checked before the session.
  for (auto [release, locale] : {std::pair{"not-a-uuid", "en"}, std::pair{kRelease, "EN"}, std::pair{kRelease, "zh-cn"}}) {
    EXPECT_EQ(content_presentation(*signed_out, release, locale).error(),
              new_native_error("validation_error", "Invalid presentation identity."));
  }
  EXPECT_EQ(content_presentation(*signed_out, kRelease, "en").error().code, "unauthorized");

  auto state = world.state();
  const Json document = {{"releaseId", kRelease}, {"contentLocale", "zh-CN"}, {"title", "Northern routes"}};
  world.content.set_presentation(kRelease, "zh-CN", document);
  auto answered = content_presentation(*state, kRelease, "zh-CN");
  ASSERT_TRUE(answered.has_value()) << answered.error().message;
  // The document is passed on whole, including fields such as the title that the identity check
  // does not need.
  EXPECT_EQ(parse_json_strict(*answered).value(), document);
  EXPECT_EQ(world.requests_to(std::string("/v2/distribution/content/releases/") + kRelease + "/presentation").back().query,
            "contentLocale=zh-CN");

  // An upper-case id is accepted and goes into the request path as given, which is why the answers
  // are queued under that spelling.
  const std::string upper = "E0000000-0000-4000-8000-00000000ABCD";
  const std::string path = "/v2/distribution/content/releases/" + upper + "/presentation";
  testing::StderrCapture log;
  // Not an object; the right id but no locale; the right locale but the id in lower case. The last
  // shows that the answered id is compared exactly with the one asked for, although both spell the
  // same UUID.
  for (const char* body : {R"([1])", R"({"releaseId":"E0000000-0000-4000-8000-00000000ABCD"})",
                           R"({"releaseId":"e0000000-0000-4000-8000-00000000abcd","contentLocale":"en"})"}) {
    world.content.answer_next(path, DoubleResponse::json(200, body));
    EXPECT_EQ(content_presentation(*state, upper, "en").error(),
              new_native_error("invalid_response", "Presentation identity mismatch."))
        << body;
  }
}

TEST(ContentPresentation, SigningOutDuringTheRequestIsStale) {
  ContentWorld world;
  auto state = world.state();
  world.world.server->route_prefix("GET", "/v2/distribution/content/releases/", [&](const testing::DoubleRequest&) {
    set_auth_state(*state, std::nullopt);
    // Matches the id and locale asked for, so the identity comparison cannot be what refuses it.
    return DoubleResponse::json(200, std::string(R"({"releaseId":")") + kRelease + R"(","contentLocale":"en"})");
  });
  EXPECT_EQ(content_presentation(*state, kRelease, "en").error(),
            new_native_error("content_update_stale", "Content session changed."));
}

}  // namespace
}  // namespace korvelin
