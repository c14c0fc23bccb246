/*
 * Tests the helper that finishes an update after its parent has exited, with no real process or
 * network. The first test covers the "pid:version" request text. The second runs the whole helper
 * on scripted operations that log their calls, and compares both the outcome and the order of
 * steps: wait for the parent, check, install.
 */
#include "update_exit/exit_helper.h"

#include <gtest/gtest.h>

namespace korvelin {
namespace {

using platform::ProcessWait;

TEST(ExitHelperRequest, ParsesAsTheRulesSay) {
  struct Case {
    const char* text;
    std::optional<ExitHelperRequest> parsed;
    const char* error;
  };
  // The first colon splits the text, so "7:1:2:3" gives pid 7 and version "1:2:3". Without a colon
  // the request as a whole is invalid; with one, a bad number is blamed on the pid. One plus sign
  // and leading zeros are accepted, blanks and a minus sign are not. The largest pid is
  // 4294967295, the top of uint32_t, and one more is refused. The parser lets pid 0 and an empty
  // version through.
  const Case cases[] = {
      {"4312:0.1.8", ExitHelperRequest{4312, "0.1.8"}, nullptr},
      {"+4312:0.1.8", ExitHelperRequest{4312, "0.1.8"}, nullptr},
      {"0004312:0.1.8", ExitHelperRequest{4312, "0.1.8"}, nullptr},
      {"4294967295:v", ExitHelperRequest{4294967295u, "v"}, nullptr},
      {"7:", ExitHelperRequest{7, ""}, nullptr},
      {"7:1:2:3", ExitHelperRequest{7, "1:2:3"}, nullptr},
      {"0:x", ExitHelperRequest{0, "x"}, nullptr},
      {"4312", std::nullopt, kHelperInvalidRequest},
      {"", std::nullopt, kHelperInvalidRequest},
      {":0.1.8", std::nullopt, kHelperInvalidParentPid},
      {"+:0.1.8", std::nullopt, kHelperInvalidParentPid},
      {"-1:0.1.8", std::nullopt, kHelperInvalidParentPid},
      {"++1:0.1.8", std::nullopt, kHelperInvalidParentPid},
      {" 1:0.1.8", std::nullopt, kHelperInvalidParentPid},
      {"1 :0.1.8", std::nullopt, kHelperInvalidParentPid},
      {"4294967296:0.1.8", std::nullopt, kHelperInvalidParentPid},
      {"99999999999999999999999:0.1.8", std::nullopt, kHelperInvalidParentPid},
  };
  for (const auto& c : cases) {
    auto parsed = parse_exit_helper_request(c.text);
    if (c.parsed) {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(*parsed, *c.parsed) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(ExitHelper, StepsAndOutcomes) {
  struct Case {
    const char* name;
    const char* request;
    ProcessWait wait;
    // Two levels: an error means the check failed, while a value holding nullopt means it worked
    // and found no release.
    TextResult<std::optional<std::string>> offered;
    TextResult<void> install;
    // The failure text, or nullopt when there is none to report, which covers both a finished
    // install and no release on offer.
    std::optional<std::string> outcome;
    std::vector<std::string> calls;
  };
  using Offered = TextResult<std::optional<std::string>>;
  // Each case stops at the first step that does not allow the next. A request for 0.1.8 that finds
  // 0.1.9 ends after the check, and a parent that is still running ends it before the check.
  const Case cases[] = {
      {"installs the same version", "12:0.1.8", ProcessWait::ended, Offered{"0.1.8"}, {}, std::nullopt,
       {"wait:12", "check", "install"}},
      {"nothing offered any more", "12:0.1.8", ProcessWait::ended, Offered{std::nullopt}, {}, std::nullopt,
       {"wait:12", "check"}},
      {"another version offered", "12:0.1.8", ProcessWait::ended, Offered{"0.1.9"}, {}, kHelperReleaseChanged,
       {"wait:12", "check"}},
      {"parent still running", "12:0.1.8", ProcessWait::still_running, Offered{"0.1.8"}, {},
       kHelperParentStillRunning, {"wait:12"}},
      {"parent cannot be waited for", "12:0.1.8", ProcessWait::cannot_wait, Offered{"0.1.8"}, {},
       kHelperCannotWait, {"wait:12"}},
      {"check fails", "12:0.1.8", ProcessWait::ended, std::unexpected(std::string("offline")), {}, "offline",
       {"wait:12", "check"}},
      {"install fails", "12:0.1.8", ProcessWait::ended, Offered{"0.1.8"}, std::unexpected(std::string("bad sig")),
       "bad sig", {"wait:12", "check", "install"}},
      {"malformed request touches nothing", "nope", ProcessWait::ended, Offered{"0.1.8"}, {}, kHelperInvalidRequest,
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    ExitHelperOps ops;
    ops.wait_for_parent = [&](uint32_t pid, std::chrono::milliseconds limit) {
      // The helper has to pass on its default limit, since ops does not set another.
      EXPECT_EQ(limit, kHelperParentWait);
      calls.push_back("wait:" + std::to_string(pid));
      return c.wait;
    };
    ops.check = [&] {
      calls.push_back("check");
      return c.offered;
    };
    ops.download_and_install = [&] {
      calls.push_back("install");
      return c.install;
    };
    EXPECT_EQ(run_update_exit_helper(c.request, ops), c.outcome) << c.name;
    // Comparing the whole list also catches a step too many, such as an install after a failed
    // check, which the outcome alone might not show.
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace korvelin
