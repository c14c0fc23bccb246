#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "api/auth/session.h"
#include "api/content/catalog.h"
#include "api/content/catalog_cursor_scan.h"
#include "api/content/catalog_page_reader.h"
#include "api/content/catalog_pager.h"
#include "api/content/catalog_writer.h"
#include "api/content/content_world.h"
#include "support/catalog_tree_reader.h"
#include "support/stderr_capture.h"

namespace korvelin {
namespace {

using testing::catalog_item;
using testing::ContentWorld;
using testing::DoubleResponse;

constexpr char kPath[] = "/v2/distribution/content";

Json page(std::vector<Json> items, Json next_cursor, bool has_more) {
  Json body = {{"items", std::move(items)}, {"hasMore", has_more}};
  if (!next_cursor.is_discarded()) body["nextCursor"] = std::move(next_cursor);
  return body;
}

std::vector<Json> items(std::size_t from, std::size_t count) {
  std::vector<Json> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(catalog_item(from + i));
  return out;
}

DoubleResponse answer(const Json& body) { return DoubleResponse::json(200, to_compact_json(body)); }

TEST(Catalog, PagingGuardsOverHttps) {
  const std::string inconsistent = "The catalog returned inconsistent pagination data. Please refresh and try again.";
  const std::string too_large = "The catalog is too large. Please contact Korvelin support.";
  const std::string no_advance = "The catalog pagination did not advance. Please refresh and try again.";
  struct Case {
    const char* what;
    std::function<std::vector<DoubleResponse>()> pages;
    std::string code;
    std::string message;
    std::size_t requests;
    // The last request is the next page's, sent while a refused page was
    // read: stopped at once, it may not have left.
    bool last_may_be_stopped = false;
  };
  const Json big_metadata = {{"blob", std::string(15 * 1024 * 1024, 'x')}};
  auto big_page = [&](std::size_t n, bool more) {
    std::vector<Json> list = {catalog_item(n)};
    list[0]["catalogMetadata"] = big_metadata;
    return answer(page(list, more ? Json("c" + std::to_string(n)) : Json(nullptr), more));
  };
  const Case cases[] = {
      {"cursor repeated on the next page",
       [] { return std::vector{answer(page(items(0, 2), "a", true)), answer(page(items(2, 2), "a", true))}; },
       "invalid_catalog", no_advance, 2},
      {"cursors alternating", [] {
         return std::vector{answer(page(items(0, 1), "a", true)), answer(page(items(1, 1), "b", true)),
                            answer(page(items(2, 1), "a", true))};
       }, "invalid_catalog", no_advance, 3},
      {"hasMore without cursor", [] { return std::vector{answer(page(items(0, 1), nullptr, true))}; },
       "invalid_catalog", inconsistent, 1},
      {"cursor without hasMore", [] { return std::vector{answer(page(items(0, 1), "a", false))}; },
       "invalid_catalog", inconsistent, 1},
      {"inconsistent on the last page", [] {
         return std::vector{answer(page(items(0, 1), "a", true)), answer(page(items(1, 1), "", false))};
       }, "invalid_catalog", inconsistent, 2},
      {"101 items in one page", [] { return std::vector{answer(page(items(0, 101), nullptr, false))}; },
       "invalid_catalog", too_large, 1},
      {"size estimate crossed", [&] {
         std::vector<DoubleResponse> pages;
         for (std::size_t i = 0; i < 5; ++i) pages.push_back(big_page(i, i < 4));
         return pages;
       }, "invalid_catalog", too_large, 5},
      {"item without packageCode", [] {
         auto list = items(0, 2);
         list[1].erase("packageCode");
         return std::vector{answer(page(list, nullptr, false))};
       }, "malformed_response", "The response could not be read.", 1},
      {"artifact null", [] {
         auto list = items(0, 1);
         list[0]["artifact"] = nullptr;
         return std::vector{answer(page(list, nullptr, false))};
       }, "malformed_response", "The response could not be read.", 1},
      {"hasMore missing", [] { return std::vector{DoubleResponse::json(200, R"({"items":[]})")}; },
       "malformed_response", "The response could not be read.", 1},
      {"server error", [] { return std::vector{DoubleResponse::error(503, "server_unavailable")}; },
       "server_unavailable", "", 1},
      // The next page is asked for while a page is read: a refused page
      // fails with its own error, whatever the next page's request met.
      {"refused page naming a next one", [] {
         auto list = items(1, 2);
         list[1].erase("packageCode");
         return std::vector{answer(page(items(0, 1), "a", true)), answer(page(list, "b", true)),
                            DoubleResponse::error(503, "server_unavailable")};
       }, "malformed_response", "The response could not be read.", 3, true},
      {"oversized page naming a next one", [] {
         return std::vector{answer(page(items(0, 101), "a", true)), DoubleResponse::error(503, "server_unavailable")};
       }, "invalid_catalog", too_large, 2, true},
      {"next page failing after an accepted one", [] {
         return std::vector{answer(page(items(0, 1), "a", true)), DoubleResponse::error(503, "server_unavailable")};
       }, "server_unavailable", "", 2},
  };
  // Both the list and its text, which is written page by page, refuse alike.
  for (const bool as_text : {false, true}) {
    for (const auto& c : cases) {
      ContentWorld world;
      auto state = world.state();
      world.world.server->clear_journal();
      world.content.script(kPath, c.pages());
      const auto error = as_text ? fetch_catalog_json(*state).error() : fetch_catalog(*state).error();
      EXPECT_EQ(error.code, c.code) << c.what;
      if (!c.message.empty()) {
        EXPECT_EQ(error.message, c.message) << c.what;
      }
      const std::size_t requests = world.requests_to(kPath).size();
      EXPECT_TRUE(requests == c.requests || (c.last_may_be_stopped && requests + 1 == c.requests))
          << c.what << ": " << requests << " requests";
    }
  }
}

// The pager's quick scan finds the next page's cursor as the reading does,
// or says nothing (the page is then read before the next is asked for).
TEST(Catalog, QuickScanForTheNextCursorAgreesWithTheReading) {
  const std::string item = to_compact_json(catalog_item(0));
  struct Case {
    const char* what;
    std::string body;
    std::optional<CatalogPageHead> head;
  };
  const Case cases[] = {
      {"cursor after the items", R"({"hasMore":true,"items":[)" + item + R"(],"nextCursor":"c1"})",
       CatalogPageHead{true, "c1"}},
      {"cursor first, spaces everywhere", " {\n \"nextCursor\" : \"c2\" ,\t\"items\" : [ " + item +
                                              " ] , \"hasMore\" : true }\r\n",
       CatalogPageHead{true, "c2"}},
      {"cursor with escapes", R"({"hasMore":true,"items":[],"nextCursor":"a\"b\\c\u00e9]}"})",
       CatalogPageHead{true, "a\"b\\c\xC3\xA9]}"}},
      {"last page", R"({"items":[)" + item + R"(],"hasMore":false,"nextCursor":null})", CatalogPageHead{false, {}}},
      {"unknown members with brackets and quotes in strings",
       R"({"x":{"a":["]\"}",{"b":"[\\"}],"c":-1.5e3},"hasMore":true,"y":[[],{}],"items":[],"z":"}","nextCursor":"n"})",
       CatalogPageHead{true, "n"}},
      {"top-level key with an escape", R"({"has\u004dore":true,"items":[],"nextCursor":"c"})", std::nullopt},
      {"both after the items, strings ending in backslashes and quotes",
       R"({"items":[)" + item + R"(],"z":"\\","nextCursor":"q\"\\","hasMore":true})", CatalogPageHead{true, "q\"\\"}},
      {"between two arrays only", R"({"items":[],"hasMore":false,"x":[],"nextCursor":null})", CatalogPageHead{false, {}}},
      {"cursor missing", R"({"hasMore":false,"items":[]})", CatalogPageHead{false, {}}},
  };
  for (const Case& c : cases) {
    const auto head = peek_catalog_page_head(c.body);
    ASSERT_EQ(head.has_value(), c.head.has_value()) << c.what;
    if (!head) {
      EXPECT_TRUE(read_catalog_page_text(c.body).has_value()) << c.what << ": the reading still takes it";
      continue;
    }
    EXPECT_EQ(head->has_more, c.head->has_more) << c.what;
    EXPECT_EQ(head->next_cursor, c.head->next_cursor) << c.what;
    const auto read = read_catalog_page_text(c.body);
    ASSERT_TRUE(read.has_value()) << c.what;
    EXPECT_EQ(read->has_more, head->has_more) << c.what;
    EXPECT_EQ(read->next_cursor, head->next_cursor) << c.what;
  }
}

TEST(Catalog, TextWrittenPageByPageIsTheListsText) {
  ContentWorld world;
  std::vector<Json> list = items(0, 250);
  list[7]["catalogMetadata"] = Json::array({1});
  list[130]["catalogMetadata"] = {{"title", "\"quoted\" \u00e9"}};
  list[131]["version"] = "1.0 \"beta\"\n";
  world.content.set_catalog(list);
  auto state = world.state();
  testing::StderrCapture quiet;
  auto items_read = fetch_catalog(*state);
  auto text = fetch_catalog_json(*state);
  ASSERT_TRUE(items_read.has_value() && text.has_value());
  ASSERT_EQ(items_read->size(), 250u);
  EXPECT_EQ(*text, write_catalog_items_json(*items_read));
  EXPECT_EQ(world.requests_to(kPath).size(), 6u);
  world.content.set_catalog({});
  EXPECT_EQ(fetch_catalog_json(*state).value(), "[]");
}

TEST(Catalog, AThousandFullPagesReachTheItemLimitExactly) {
  // 1000 pages of 100 are the most a run can accept, so the item limit of
  // 100000 is reached, never passed.
  ContentWorld world;
  std::vector<Json> list;
  list.reserve(100000);
  for (std::size_t i = 0; i < 100000; ++i) {
    list.push_back({{"id", "i"}, {"packageCode", "p"}, {"version", "v"}, {"requiredPlan", "s"}});
  }
  world.content.set_catalog(std::move(list));
  auto state = world.state();
  testing::StderrCapture log;
  auto result = fetch_catalog(*state);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->size(), 100000u);
  EXPECT_NE(log.text().find("[korvelin-api] catalog_page page=1000 items=100 cursor_present=true\n"), std::string::npos);
}

TEST(Catalog, MoreThanAThousandPagesIsIncomplete) {
  ContentWorld world;
  std::vector<Json> list;
  for (std::size_t i = 0; i < 1001; ++i) list.push_back(catalog_item(i));
  world.content.set_catalog(list);
  auto state = world.state();
  // One item per page: the model honours a smaller limit, so ask it for pages of one.
  std::vector<DoubleResponse> pages;
  for (std::size_t i = 0; i < 1001; ++i) pages.push_back(answer(page({catalog_item(i)}, "c" + std::to_string(i), true)));
  world.content.script(kPath, std::move(pages));
  testing::StderrCapture log;
  auto result = fetch_catalog(*state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "The catalog pagination did not complete. Please refresh and try again.");
  EXPECT_EQ(world.requests_to(kPath).size(), 1000u);
}

TEST(Catalog, APageThatStallsPastTheReadLimitEndsTheRun) {
  // No head within the limit is a timeout; a body that stops half way is an
  // interrupted answer.
  const std::pair<testing::Fault, NativeError> cases[] = {
      {testing::Fault::stall_before_head,
       new_native_error("timeout", "Korvelin did not respond in time. Check your connection and try again.")},
      {testing::Fault::stall,
       new_native_error("network_error", "The response was interrupted. Check your connection and retry.")},
  };
  for (const auto& [fault, expected] : cases) {
    ContentWorld world;
    auto state = world.state(true, std::chrono::milliseconds(300));
    DoubleResponse stalled = answer(page(items(0, 3), nullptr, false));
    stalled.fault = fault;
    stalled.fault_after = 10;
    world.content.script(kPath, {answer(page(items(0, 1), "next", true)), stalled});
    testing::StderrCapture log;
    auto result = fetch_catalog(*state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, expected.code);
    EXPECT_EQ(result.error().message, expected.message);
  }
}

// A refused page ends the run at once, although the request for the page
// after it, sent while it was read, never answers: that request is stopped
// the moment the page is refused, not waited for until the client's limit
// (20 s, or the limit between reads; the bound below is well short of it and
// far above what a loaded machine needs to read the page).
TEST(Catalog, ARefusedPageDoesNotWaitForTheNextPagesRequest) {
  // The next page's request is stopped where it stands, which on a loaded
  // machine can be before it has left; runs go on (both ways of reading
  // in turn) until two of them have sent it.
  int sent = 0;
  for (int round = 0; round < 16 && sent < 2; ++round) {
    const bool as_text = round % 2 == 1;
    ContentWorld world;
    auto state = world.state();
    // Long enough to read that the next page's request has left meanwhile;
    // its last item is refused.
    auto refused = items(0, 3);
    refused[0]["catalogMetadata"] = {{"blob", std::string(8 * 1024 * 1024, 'x')}};
    refused[2].erase("packageCode");
    DoubleResponse never = answer(page(items(2, 1), nullptr, false));
    never.fault = testing::Fault::stall_before_head;
    world.content.script(kPath, {answer(page(refused, "next", true)), never});
    const auto began = std::chrono::steady_clock::now();
    auto run = std::async(std::launch::async, [&] {
      return as_text ? fetch_catalog_json(*state).error() : fetch_catalog(*state).error();
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(12)), std::future_status::ready) << "the run waited for the next page";
    const NativeError error = run.get();
    const std::size_t requests = world.requests_to(kPath).size();
    std::printf("[refused page] ended after %.3f s, the next page %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(),
                requests == 2 ? "asked for" : "stopped before its request left");
    EXPECT_EQ(error.code, "malformed_response");
    sent += requests == 2 ? 1 : 0;
  }
  EXPECT_GT(sent, 0);
}

TEST(Catalog, NormalisesItemsWritesKeyOrderAndLogsEachPage) {
  ContentWorld world;
  auto state = world.state();
  auto first = items(0, 2);
  first[0].erase("accessKind");
  first[0].erase("regionCode");
  first[0].erase("artifact");
  first[0]["catalogMetadata"] = Json::array({1, 2});
  first[1]["publishedAt"] = nullptr;
  first[1]["artifact"] = Json::object();
  first[1]["unknown"] = "ignored";
  const std::string cursor = "a&b=c+d e\xC3\xA9";
  world.content.script(kPath, {answer(page(first, cursor, true)), answer(page(items(2, 1), "A", true)),
                               answer(page({}, "a", true)), answer(page({}, nullptr, false))});
  testing::StderrCapture log;
  auto result = fetch_catalog(*state);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ(write_catalog_items_json({(*result)[0], (*result)[1]}),
            R"([{"accessKind":"","id":"c0000000-0000-4000-8000-000000000000","packageCode":"pkg-0","regionCode":null,)"
            R"("version":"1.0.0","requiredPlan":"standard","publishedAt":"2026-01-01T00:00:00Z","catalogMetadata":{},"sizeBytes":null},)"
            R"({"accessKind":"owned","id":"c0000000-0000-4000-8000-000000000001","packageCode":"pkg-1","regionCode":"eu",)"
            R"("version":"1.0.1","requiredPlan":"standard","publishedAt":null,"catalogMetadata":{"title":"Item 1"},"sizeBytes":null}])");
  const auto requests = world.requests_to(kPath);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].query, "limit=100");
  EXPECT_EQ(requests[1].query, "limit=100&cursor=a%26b%3Dc%2Bd+e%C3%A9");
  EXPECT_EQ(requests[2].query, "limit=100&cursor=A");
  for (const auto& request : requests) ASSERT_NE(request.header("Authorization"), nullptr);
  const std::string lines = log.text();
  EXPECT_NE(lines.find("[korvelin-api] catalog_page page=1 items=2 cursor_present=false\n"), std::string::npos);
  EXPECT_NE(lines.find("[korvelin-api] catalog_page page=4 items=0 cursor_present=true\n"), std::string::npos);
  EXPECT_NE(lines.find("[korvelin-api] catalog_loaded items=3\n"), std::string::npos);
  EXPECT_EQ(write_catalog_items_json({}), "[]");
}

// The pager reads each page straight from its text; it must give what the
// value reader gives for the strict reader's value of the same text, and
// refuse where either refuses. Metadata in compact form is taken as it came,
// anything else is written again: each case below is one way for the two to
// drift apart.
TEST(Catalog, PageTextReadsAsItsValue) {
  const std::string item =
      R"({"id":"i","packageCode":"p","version":"v","requiredPlan":"r","artifact":{"sizeBytes":7,"x":[1]},)";
  const auto with_metadata = [&](std::string_view metadata) {
    return R"({"hasMore":false,"items":[)" + item + R"("catalogMetadata":)" + std::string(metadata) + "}]}";
  };
  const std::string metadata[] = {
      R"({"a":1,"b":{"c":[true,false,null],"d":"e"}})",  // compact: kept as it came
      R"({ "a" : 1 })", R"({"b":1,"a":2})", R"({"a":{"d":1,"c":2}})", R"({"a":"\u00e9\/"})",
      R"({"\n":1,"a":2})", R"({"a":"q\"\\\b\f\n\r\t"})", R"({"a":1.5,"b":1e2,"c":-0})",
      R"({"a":18446744073709551616,"b":-9223372036854775809,"c":-9223372036854775808})",
      R"({"a":[{"z":1,"y":2}]})", R"({"é":1,"z":2})", R"({"z":1,"é":2})", R"({"":1,"a":2})",
      R"([1, 2])", R"("t\u0041")", "1.0", "-0", "null", "{}", "[]", R"({"a":1,"a":2})",
  };
  std::vector<std::string> bodies;
  for (const auto& m : metadata) bodies.push_back(with_metadata(m));
  const std::string others[] = {
      R"({"hasMore":true,"nextCursor":"c","items":[]})",
      R"({"items":[],"hasMore":false,"nextCursor":null,"more":{"deep":[{"a":1}]}})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r","accessKind":null,)"
      R"("regionCode":"eu","publishedAt":null,"artifact":{"sizeBytes":null}}]})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r",)"
      R"("accessKind":"owned","artifact":{}}]})",
      // Refused by one reader or the other.
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v"}]})",
      R"({"hasMore":false,"items":[{"id":1,"packageCode":"p","version":"v","requiredPlan":"r"}]})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r","accessKind":2}]})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r","artifact":null}]})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r","artifact":[]}]})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r",)"
      R"("artifact":{"sizeBytes":-0}}]})",  // zero, as the value reader takes it
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r",)"
      R"("artifact":{"sizeBytes":-1}}]})",
      R"({"hasMore":false,"items":[{"id":"i","packageCode":"p","version":"v","requiredPlan":"r",)"
      R"("artifact":{"sizeBytes":1.0}}]})",
      R"({"hasMore":false,"items":[1]})", R"({"hasMore":false,"items":{}})", R"({"hasMore":1,"items":[]})",
      R"({"hasMore":false,"nextCursor":3,"items":[]})", R"({"items":[]})", R"({"hasMore":false})", R"([])",
      R"({"hasMore":false,"items":[],"x":{"k":1,"k":2}})", R"({"hasMore":false,"items":[]} x)",
      R"({"hasMore":false,"items":[],"x":"\ud800"})", "", "\xEF\xBB\xBF{}",
  };
  bodies.insert(bodies.end(), std::begin(others), std::end(others));
  // Read into fresh items, and over the items of an earlier page whose every
  // field is set (its texts longer than any here), as the pager reads.
  CatalogItem earlier{std::string(40, 'k'), std::string(40, 'i'), std::string(40, 'p'), std::string(40, 'r'),
                      std::string(40, 'v'), std::string(40, 'q'), std::string(40, 'd'),
                      "{\"a\":\"" + std::string(40, 'm') + "\"}", 99};
  for (const auto& body : bodies) {
    auto value = parse_json_strict(body);
    const auto expected = value ? testing::read_catalog_page(std::move(*value)) : std::nullopt;
    for (const std::size_t earlier_items : {0, 1, 3}) {
      const auto page = read_catalog_page_text(body, std::vector<CatalogItem>(earlier_items, earlier));
      ASSERT_EQ(page.has_value(), expected.has_value()) << body;
      if (!page) continue;
      EXPECT_EQ(page->items, expected->items) << body << " over " << earlier_items;
      EXPECT_EQ(page->next_cursor, expected->next_cursor) << body;
      EXPECT_EQ(page->has_more, expected->has_more) << body;
      EXPECT_EQ(page->size_estimate, expected->size_estimate) << body;
    }
  }
  // The compact form is taken byte for byte; a spaced one is written again.
  EXPECT_EQ(read_catalog_page_text(with_metadata(metadata[0]))->items[0].catalog_metadata, metadata[0]);
  EXPECT_EQ(read_catalog_page_text(with_metadata(metadata[1]))->items[0].catalog_metadata, R"({"a":1})");
}

// Three pages served by a handler that, when asked for the page `at`
// (0-based), first does `before`.
void serve_three_pages(ContentWorld& world, std::size_t at, std::function<void()> before) {
  auto served = std::make_shared<std::size_t>(0);
  world.world.server->route("GET", kPath, [served, at, before](const testing::DoubleRequest&) {
    const std::size_t n = (*served)++;
    if (n == at) before();
    const bool more = n < 2;
    return answer(page(items(n * 100, 100), more ? Json("c" + std::to_string(n)) : Json(nullptr), more));
  });
}

// Before each page the session is renewed only when its token is due: a
// fresh token costs neither lock (the sign-in lock held elsewhere does not
// stop the run), an expiring one is renewed once, through both locks, and
// the next page carries the new token.
TEST(Catalog, PagesRenewTheSessionOnlyWhenItsTokenIsDue) {
  ContentWorld world;
  auto state = world.state();
  const auto expire = [&] {
    (**state->session.lock())->access_expiry = std::chrono::steady_clock::now();
    world.world.model.expire_access_tokens();
  };
  {
    std::optional<Result<SignInLock>> held;
    serve_three_pages(world, 0, [&] { held = acquire_sign_in_lock(); });
    world.world.server->clear_journal();
    auto result = fetch_catalog(*state);
    ASSERT_TRUE(held && held->has_value());
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->size(), 300u);
    EXPECT_TRUE(world.requests_to(kRefreshPath).empty());
  }
  serve_three_pages(world, 1, expire);
  world.world.server->clear_journal();
  auto renewed = fetch_catalog(*state);
  ASSERT_TRUE(renewed.has_value()) << renewed.error().message;
  EXPECT_EQ(renewed->size(), 300u);
  EXPECT_EQ(world.requests_to(kRefreshPath).size(), 1u);
  const auto pages = world.requests_to(kPath);
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(*pages[0].header("Authorization"), *pages[1].header("Authorization"));
  EXPECT_NE(*pages[1].header("Authorization"), *pages[2].header("Authorization"));

  // Due while another process holds the sign-in lock: its error ends the run.
  std::optional<Result<SignInLock>> held;
  serve_three_pages(world, 1, [&] {
    held = acquire_sign_in_lock();
    expire();
  });
  world.world.server->clear_journal();
  auto busy = fetch_catalog(*state);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code, "session_busy");
  EXPECT_EQ(world.requests_to(kPath).size(), 2u);
  EXPECT_TRUE(world.requests_to(kRefreshPath).empty());
}

TEST(Catalog, SignedOutAndPasswordChangeFailBeforeAnyPage) {
  ContentWorld world;
  auto signed_out = world.state(false);
  auto result = fetch_catalog(*signed_out);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), new_native_error("unauthorized", "Please sign in again."));
  auto state = world.state();
  (**state->session.lock())->view.password_change_required = true;
  result = fetch_catalog(*state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "password_change_required");
  EXPECT_TRUE(world.requests_to(kPath).empty());
}

TEST(Catalog, UrlOfAnInvalidBaseIsRefused) {
  auto url = catalog_page_url("not a base", std::nullopt);
  ASSERT_FALSE(url.has_value());
  EXPECT_EQ(url.error(), new_native_error("unexpected", "The configured Korvelin API address is invalid."));
}

}  // namespace
}  // namespace korvelin
