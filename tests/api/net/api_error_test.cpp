/*
 * Checks how failed API calls become a NativeError holding a code, a sentence for the user and a
 * technical text, and what is written to stderr along the way. The tests fetch a scripted answer
 * from an HTTPS double with a real client, then hand the answer or the transport failure to the
 * mapping under test while stderr is captured. A table of cases fixes the order in which edge
 * mark, body code, status and label decide the outcome. The other tests cover unreadable bodies, a
 * cancelled caller, the closed list of codes and a head too large to read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <vector>

#include "api/net/api_endpoint.h"
#include "api/net/api_error.h"
#include "api/net/json_limited.h"
#include "support/api_double_test.h"
#include "support/stderr_capture.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;
using testing::DoubleResponse;
using testing::Fault;

// These sentences are written out here and not taken from the code under test, so a change of
// wording there fails the tests until it is repeated here.
constexpr std::string_view kSignInAgain = "Your sign-in session is no longer valid. Sign in again, then refresh the catalog.";
constexpr std::string_view kGeneric = "Korvelin could not complete the request. Please retry.";
constexpr std::string_view kTemporarily = "Korvelin is temporarily unavailable. Please try again shortly.";
constexpr std::string_view kCatalog = "Korvelin could not load the catalog. Please try again.";
constexpr std::string_view kDownload = "Could not download the content. Please retry.";
constexpr std::string_view kTooMany = "Too many attempts. Please wait a moment and try again.";

// The code goes into the JSON text unescaped, so it must hold no quote or backslash. For
// device_limit the result is {"error":{"code":"device_limit"}}, which is 33 bytes long.
std::string error_body(std::string_view code) { return "{\"error\":{\"code\":\"" + std::string(code) + "\"}}"; }

// One client is kept across calls of map(), so a table of cases does not build a new one per row.
// As a member of the derived class it is destroyed before the base fixture.
class ApiErrorFromResponse : public testing::ApiDoubleTest {
 protected:
  // Serves the answer, maps it, and hands back the error with the lines written.
  std::pair<NativeError, std::string> map(DoubleResponse response, std::string_view label, std::string_view path) {
    // The same path serves the answer and is passed to the mapping, so the logged path can be
    // compared with the requested one. Rows with equal status register a path again, and the
    // newest answer has to win.
    api().respond("GET", std::string(path), std::move(response));
    if (!http_) http_ = client();
    auto answer = http_->send({.url = api().url(path)});
    EXPECT_TRUE(answer.has_value());
    // A fatal assertion cannot be used in a function that returns a value. The failed send is
    // recorded above, and an empty pair goes back instead of dereferencing a missing answer.
    if (!answer) return {};
    // Capture starts after the exchange, so the text holds what the mapping writes and nothing
    // from the send.
    testing::StderrCapture capture;
    NativeError error = api_error_from_response(std::move(*answer), label, path);
    return {std::move(error), capture.text()};
  }

 private:
  std::optional<HttpClient> http_;
};

TEST_F(ApiErrorFromResponse, ChoosesCodeAndSentence) {
  // An empty body means that none is served, and a header of std::nullopt adds none. The code and
  // message are the expected results.
  struct Case {
    int status;
    std::string body;
    std::optional<HttpHeader> header;
    std::string label;
    std::string code;
    std::string_view message;
  };
  // The rows trace the order of the rules. 429 with device_limit gives the body's code and its own
  // sentence, while 429 without a body falls back to rate_limited. 503 with rate_limited keeps the
  // body's code but takes the sentence of the 5xx status. 401 with invented_code ignores the body,
  // because the code is not in the closed list, and the status decides.
  const Case cases[] = {
      // The edge mark beats the body; the value must be exactly "challenge", the name may take any case.
      {403, error_body("device_revoked"), HttpHeader{"cf-mitigated", "challenge"}, "login", "edge_rejected", kGeneric},
      {403, error_body("device_revoked"), HttpHeader{"CF-Mitigated", "challenge"}, "catalog", "edge_rejected", kCatalog},
      {403, error_body("device_revoked"), HttpHeader{"cf-mitigated", "Challenge"}, "login", "device_revoked",
       "This device has been revoked. Contact Korvelin support if this is unexpected."},
      // Known body codes, with and without a sentence of their own.
      {401, "", std::nullopt, "session", "authentication_required", kSignInAgain},
      {401, error_body("account_disabled"), std::nullopt, "login", "account_disabled",
       "This Korvelin account is disabled."},
      {429, error_body("device_limit"), std::nullopt, "login", "device_limit",
       "This account has reached its device limit. Remove an unused device, then try again."},
      {429, "", std::nullopt, "login", "rate_limited", kTooMany},
      {503, error_body("rate_limited"), std::nullopt, "login", "rate_limited", kTemporarily},
      {400, error_body("CONTENT_MAINTENANCE"), std::nullopt, "catalog", "CONTENT_MAINTENANCE", kCatalog},
      {400, error_body("content_maintenance"), std::nullopt, "catalog", "content_maintenance", kCatalog},
      {400, error_body("unauthorized"), std::nullopt, "refresh", "unauthorized", kSignInAgain},
      {409, error_body("invalid_device_proof"), std::nullopt, "download_authorization", "invalid_device_proof",
       "This device identity could not be verified."},
      // Body codes that are not taken.
      {404, error_body("DEVICE_REVOKED"), std::nullopt, "login", "request_failed", kGeneric},
      {404, error_body("request_failed"), std::nullopt, "login", "request_failed", kGeneric},
      {400, "{\"error\":{\"code\":17}}", std::nullopt, "login", "request_failed", kGeneric},
      {400, "{\"error\":\"device_limit\"}", std::nullopt, "login", "request_failed", kGeneric},
      {400, "[{\"error\":{\"code\":\"device_limit\"}}]", std::nullopt, "login", "request_failed", kGeneric},
      {400, "<html><body>device_limit</body></html>", std::nullopt, "login", "request_failed", kGeneric},
      {401, error_body("invented_code"), std::nullopt, "login", "authentication_required", kSignInAgain},
      // Status rows come before label rows; the label rules are on the raw text.
      {502, "", std::nullopt, "catalog", "server_unavailable", kTemporarily},
      {500, "", std::nullopt, "login", "server_unavailable", kTemporarily},
      {599, "", std::nullopt, "login", "server_unavailable", kTemporarily},
      {600, "", std::nullopt, "login", "request_failed", kGeneric},
      {499, "", std::nullopt, "login", "request_failed", kGeneric},
      {404, "", std::nullopt, "catalog", "request_failed", kCatalog},
      {404, "", std::nullopt, "Catalog", "request_failed", kGeneric},
      {404, "", std::nullopt, "download_transfer", "request_failed", kDownload},
      {404, "", std::nullopt, "download", "request_failed", kDownload},
      {404, "", std::nullopt, "downloa", "request_failed", kGeneric},
      {404, "", std::nullopt, "exact_grants", "request_failed", kGeneric},
      {302, "", std::nullopt, "login", "request_failed", kGeneric},
  };
  for (const Case& c : cases) {
    DoubleResponse response = c.body.empty() ? DoubleResponse{} : DoubleResponse::json(c.status, c.body);
    // Set for both kinds of response, since the default one built for an empty body does not know
    // the row's status.
    response.status = c.status;
    if (c.header) response.headers.push_back(*c.header);
    const std::string path = "/v2/case/" + std::to_string(c.status);
    auto [error, log] = map(response, c.label, path);
    const std::string what = std::to_string(c.status) + " " + c.body + " " + c.label;
    EXPECT_EQ(error.code, c.code) << what;
    EXPECT_EQ(error.message, c.message) << what;
    EXPECT_EQ(error.technical, "http_status=" + std::to_string(c.status)) << what;
    // The whole text is compared, so a second line, another field order or a missing newline
    // fails. The label is logged as given: "Catalog" keeps its capital although the label rule
    // does not match it.
    EXPECT_EQ(log, "[korvelin-api] request_failed operation=" + c.label + " path=" + path +
                       " status=" + std::to_string(c.status) + " code=" + c.code + "\n")
        << what;
  }
}

TEST_F(ApiErrorFromResponse, AnOversizedOrBrokenBodyCountsAsNoBody) {
  // The spaces after the object leave the JSON valid, so size alone can rule it out: the total is
  // kResponseLimitBytes plus 33. If the body were parsed, the code would be device_limit.
  DoubleResponse oversized = DoubleResponse::json(400, error_body("device_limit") + std::string(kResponseLimitBytes, ' '));
  EXPECT_EQ(map(oversized, "login", "/big").first.code, "request_failed");

  DoubleResponse broken = DoubleResponse::json(429, error_body("device_limit"));
  broken.fault = Fault::close;
  // Ten bytes end the body right after {"error":{ and before the code. The status has already
  // arrived and still picks rate_limited.
  broken.fault_after = 10;
  EXPECT_EQ(map(broken, "login", "/broken").first, new_native_error("rate_limited", kTooMany, "http_status=429"));
}

TEST_F(ApiErrorFromResponse, ACancelledCallerGetsNoLine) {
  DoubleResponse stalled = DoubleResponse::json(429, error_body("device_limit"));
  stalled.fault = Fault::stall;
  api().respond("GET", "/stalled", stalled);
  // map() takes no stop token, so the exchange is done by hand. The temporary client is gone after
  // this statement, and the answer must stay usable without it.
  auto answer = client().send({.url = api().url("/stalled")});
  ASSERT_TRUE(answer.has_value());
  std::stop_source stop;
  // Stop is requested before the mapping starts, so the stalled body is given up and not waited
  // for. Without its device_limit the 429 status decides the code. The caller still gets an error,
  // but nothing is logged.
  stop.request_stop();
  testing::StderrCapture capture;
  const NativeError error = api_error_from_response(std::move(*answer), "login", "/stalled", stop.get_token());
  EXPECT_EQ(error.code, "rate_limited");
  EXPECT_EQ(capture.text(), "");
}

// The comparison includes the order, so a code added to the list must be added here at the same
// position and the count raised. The order is neither byte order nor case-blind order:
// CONTENT_MAINTENANCE stands between authentication_required and content_access_denied.
TEST(ApiErrorCodes, TheClosedListIsExact) {
  const auto codes = known_server_codes();
  const std::vector<std::string_view> expected = {
      "access_denied", "account_disabled", "account_exists", "authentication_required", "CONTENT_MAINTENANCE",
      "content_access_denied", "content_maintenance", "content_maintenance_unavailable",
      "content_update_account_required", "content_update_busy", "content_update_entitlement_required",
      "content_update_lane_unavailable", "content_update_manifest_invalid", "content_update_release_not_found",
      "content_update_request_invalid", "content_update_stale", "content_update_state_invalid",
      "content_update_state_unavailable", "content_update_storage_unavailable", "content_update_unavailable",
      "device_conflict", "device_limit", "device_not_found", "device_revoked", "disk_space",
      "distribution_access_denied", "distribution_unavailable", "download_busy", "download_cancelled",
      "download_expired", "download_failed", "download_history_unavailable", "download_integrity_failed",
      "download_not_found", "download_storage_unavailable", "edge_rejected", "email_taken", "entitlement_required",
      "exact_package_access_denied", "exact_package_grant_expired", "exact_package_grant_revoked",
      "exact_package_unavailable", "invalid_catalog", "invalid_credentials", "invalid_cursor", "invalid_destination",
      "invalid_device", "invalid_device_identity", "invalid_device_proof", "invalid_release_kind", "invalid_request",
      "invalid_response", "invalid_session", "launcher_artifact_integrity_failed", "launcher_auth_unavailable",
      "launcher_registration_unavailable", "launcher_release_not_found", "launcher_update_request_invalid",
      "launcher_update_unavailable", "launcher_version_invalid", "malformed_response", "native_unavailable",
      "network_error", "outside_zel_account_blocked", "outside_zel_destination", "password_change_required",
      "platform_key_unavailable", "protected_download_abuse_blocked", "rate_limited", "refresh_token_expired",
      "refresh_token_invalid", "refresh_token_reuse", "registration_bootstrap_failed", "registration_conflict",
      "registration_invalid", "registration_proof_invalid", "registration_throttled", "registration_unavailable",
      "release_not_found", "server_unavailable", "session_busy", "session_expired", "timeout", "unauthorized",
      "update_busy", "update_failed", "update_not_available", "update_not_ready", "username_taken",
      "validation_error",
  };
  ASSERT_EQ(expected.size(), 90u);
  EXPECT_EQ(std::vector<std::string_view>(codes.begin(), codes.end()), expected);
  // Equality alone would accept a code repeated in both lists. A set of the same size shows that
  // no entry occurs twice.
  EXPECT_EQ(std::set<std::string_view>(codes.begin(), codes.end()).size(), 90u);
  EXPECT_TRUE(is_known_server_code("CONTENT_MAINTENANCE"));
  EXPECT_TRUE(is_known_server_code("validation_error"));
  // request_failed is the fallback and not a listed code, so a body that sends it is ignored and
  // the status and label rules apply. Lookup is exact: neither a capital nor a trailing space is
  // forgiven.
  EXPECT_FALSE(is_known_server_code("request_failed"));
  EXPECT_FALSE(is_known_server_code("Device_limit"));
  EXPECT_FALSE(is_known_server_code("device_limit "));
  // Every code with a sentence of its own is one the server may send.
  for (std::string_view code : {"account_disabled", "authentication_required", "unauthorized", "content_access_denied",
                                "distribution_access_denied", "device_conflict", "device_limit", "device_revoked",
                                "distribution_unavailable", "invalid_credentials", "invalid_device",
                                "invalid_device_proof", "launcher_auth_unavailable"}) {
    EXPECT_TRUE(is_known_server_code(code)) << code;
    EXPECT_TRUE(code_message(code).has_value()) << code;
  }
  // A known code need not have a sentence. For rate_limited the text therefore depends on the
  // status: kTooMany with 429, kTemporarily with 503.
  EXPECT_FALSE(code_message("rate_limited").has_value());
}

TEST(TransportError, KindDecidesCodeAndTheClientTextIsDropped) {
  struct Case {
    HttpErrorKind kind;
    std::string code;
    std::string_view message;
  };
  // A cancelled request gets the same code and sentence as a network failure, so a caller cannot
  // tell the two apart by the NativeError.
  const Case cases[] = {
      {HttpErrorKind::timeout, "timeout", "Korvelin did not respond in time. Check your connection and try again."},
      {HttpErrorKind::network, "network_error", "Could not reach Korvelin. Check your connection and try again."},
      {HttpErrorKind::cancelled, "network_error", "Could not reach Korvelin. Check your connection and try again."},
  };
  for (const Case& c : cases) {
    testing::StderrCapture capture;
    // The detail stands for client text that must reach neither the user nor the log. Both
    // expected values are built without it, so a leak into either would fail. A timeout gives the
    // technical text transport=timeout context=login.
    const NativeError error = transport_error(HttpError{c.kind, "secret-detail Bearer abc"}, "login");
    EXPECT_EQ(error, new_native_error(c.code, c.message, "transport=" + c.code + " context=login"));
    EXPECT_EQ(capture.text(), "[korvelin-api] transport_failed context=login kind=" + c.code + "\n");
  }
}

// Adds nothing to the base, but gives these tests a suite name of their own with api() and
// client() at hand.
class TransportErrorOverTls : public testing::ApiDoubleTest {};

TEST_F(TransportErrorOverTls, RealFailuresMapToTheirKinds) {
  DoubleResponse silent;
  silent.fault = Fault::stall_before_head;
  api().respond("GET", "/silent", silent);
  HttpClientOptions options = http_profile_options(HttpProfile::api);
  // The api profile allows 20 seconds. With 200 ms the stalled exchange ends quickly and with the
  // same kind of error.
  options.total_limit = milliseconds(200);
  auto timed_out = client(options).send({.url = api().url("/silent")});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(transport_error(timed_out.error(), "login").code, "timeout");

  // A port nobody listens on: the double's own, once it has stopped.
  const std::string url = api().url("/gone");
  HttpClient http = client();
  // The URL and the client are made before this, because both are taken from the double while it
  // still runs.
  api().stop();
  auto refused = http.send({.url = url});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(transport_error(refused.error(), "login").code, "network_error");
}

// An answer whose head is too large came, but cannot be read: the calling
// operation answers what it answers for a body it cannot read, and no
// transport failure is logged.
TEST_F(TransportErrorOverTls, AHeadTooLargeIsTheOperationsMalformedAnswer) {
  DoubleResponse padded = DoubleResponse::json(200, "{}");
  // 40 headers of 8 KiB make about 320 KiB, more than the 256 KiB the client accepts as a head.
  // The JSON body is valid, so the head is the cause of the failure.
  for (int i = 0; i < 40; ++i) padded.with_header("X-Padding-" + std::to_string(i), std::string(8 * 1024, 'p'));
  api().respond("POST", "/v2/padded", padded);
  HttpClient http = client();
  const ApiEndpoint endpoint{api().base_url(), http, std::nullopt};
  testing::StderrCapture capture;
  auto answer = api_json(endpoint, {.method = "POST", .path = "/v2/padded", .label = "login", .body = "{}"}, {});
  ASSERT_FALSE(answer.has_value());
  // The expected error has a code and a sentence but no http_status text, unlike the errors mapped
  // from an answer that could be read.
  EXPECT_EQ(answer.error(), new_native_error("malformed_response", "The response could not be read."));
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace korvelin
