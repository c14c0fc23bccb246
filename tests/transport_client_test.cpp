/*
 * Checks the HTTP client's settings without sending a request: the limits and default headers of
 * each profile, the header lookup, and the refusal to build with a bad extra CA.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "api/http_client.h"

namespace korvelin {
namespace {

using std::chrono::milliseconds;

TEST(HttpProfiles, LimitsAndHeadersOfTheFourClients) {
  struct Case {
    HttpProfile profile;
    bool json_accept;
    // No value means the profile must leave that limit unset. The event stream has a read limit of
    // 65 seconds but no total limit, so a long-lived stream is not cut off by its age.
    std::optional<milliseconds> read_limit;
    std::optional<milliseconds> total_limit;
    std::string_view failure_text;
  };
  const Case cases[] = {
      {HttpProfile::api, true, std::nullopt, milliseconds(20'000), "HTTP client"},
      {HttpProfile::catalog, true, std::nullopt, milliseconds(20'000), "catalog HTTP client"},
      {HttpProfile::download, false, milliseconds(30'000), milliseconds(900'000), "download HTTP client"},
      {HttpProfile::event_stream, false, milliseconds(65'000), std::nullopt, "event HTTP client"},
  };
  for (const Case& c : cases) {
    const HttpClientOptions options = http_profile_options(c.profile);
    EXPECT_EQ(options.connect_limit, milliseconds(10'000));
    EXPECT_EQ(options.read_limit, c.read_limit);
    EXPECT_EQ(options.total_limit, c.total_limit);
    const std::string* accept = find_header(options.default_headers, "accept");
    if (c.json_accept) {
      ASSERT_NE(accept, nullptr);
      EXPECT_EQ(*accept, "application/json");
      // Accept has to be the only default header, so one added to a JSON profile fails here.
      EXPECT_EQ(options.default_headers.size(), 1u);
    } else {
      EXPECT_TRUE(options.default_headers.empty());
    }
    EXPECT_EQ(http_client_failure_text(c.profile), c.failure_text);
  }
}

TEST(HttpHeaderLookup, IgnoresCaseAndTakesTheFirstValue) {
  // The same name in two spellings with different values: "10" shows that the first entry wins,
  // and the third spelling in the lookup rules out an exact match.
  const HttpHeaders headers = {{"X-Korvelin-Delivered-Size", "10"}, {"x-korvelin-delivered-size", "20"}};
  ASSERT_NE(find_header(headers, "x-KORVELIN-delivered-size"), nullptr);
  EXPECT_EQ(*find_header(headers, "x-KORVELIN-delivered-size"), "10");
  // Shares a long prefix with the stored names, so a lookup by prefix would fail here.
  EXPECT_EQ(find_header(headers, "x-korvelin-delivered-sha256"), nullptr);
}

TEST(HttpClientBuild, RefusesAnExtraCaThatIsNotPem) {
  HttpWiring wiring;
  wiring.extra_ca_pem = "not a certificate";
  EXPECT_FALSE(HttpClient::api(wiring).has_value());
}

}  // namespace
}  // namespace korvelin
