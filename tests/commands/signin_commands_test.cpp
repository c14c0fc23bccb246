/*
 * Checks the sign-in commands where no server is needed, and the events a change of sign-in state
 * sends to the page. Commands go through the dispatcher; the event test connects the app's event
 * sink, changes the state directly and pumps the loop to collect what was emitted.
 */
#include <gtest/gtest.h>

#include "api/auth/session.h"
#include "commands/dispatcher.h"
#include "support/dispatch_harness.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

using testing::DispatchHarness;
using testing::envelope;

shell::InvokeReply ok(std::string json) { return {true, std::move(json)}; }

// Calls that are answered before any request leaves: argument decoding, the
// local checks and the restore with nothing saved.
TEST(SignInCommandsTest, ArgumentsChecksAndEmptyRestore) {
  testing::UserFolders folders;
  DispatchHarness h;
  const std::string short_password = "eleven char";
  // Three plain values make a JSON array, so this is the positional form of the input. The
  // password has 11 characters, one under the minimum of 12, and is answered as wrong credentials.
  EXPECT_EQ(h.call("auth_login", {{"input", {"alice", short_password, "pc"}}}),
            (shell::InvokeReply{false, envelope("invalid_credentials", "Your username/email or password is incorrect.")}));
  // The blank username decides the answer here, although the password is too short as well.
  EXPECT_EQ(h.call("auth_login", {{"input", {{"username", " "}, {"password", "p"}, {"deviceName", ""}}}}),
            (shell::InvokeReply{false, envelope("validation_error", "Enter a valid username and password.")}));
  EXPECT_FALSE(h.call("auth_login", {{"input", 5}}).ok);
  EXPECT_FALSE(h.call("auth_login").ok);
  EXPECT_FALSE(h.call("auth_register", {{"username", "u"}, {"password", "p"}, {"deviceName", "d"}}).ok);
  EXPECT_EQ(h.call("auth_change_password", {{"password", "short"}}),
            (shell::InvokeReply{false, envelope("validation_error", "Use a password with 12 to 256 characters.")}));
  EXPECT_EQ(h.call("auth_current"), ok("null"));
  EXPECT_EQ(h.call("auth_logout"), ok("null"));
}

TEST(SignInCommandsTest, SignInChangesLeaveAsMaintenanceThenContentEvents) {
  testing::UserFolders folders;
  DispatchHarness h;
  **h.api_state->event_sink.lock() = h.app().handle().event_sink();
  // The sink must be connected before this call, and the events are read after the pump.
  set_auth_state(*h.api_state, "token");
  h.app().pump();
  const auto events = h.app().emitted();
  ASSERT_GE(events.size(), 2u);
  // Counting from the end keeps the check independent of events emitted earlier.
  const auto& maintenance = events[events.size() - 2];
  const auto& content = events.back();
  EXPECT_EQ(maintenance.event, "maintenance-state");
  EXPECT_EQ(maintenance.payload_json, R"({"revision":1,"authenticated":true,"state":null})");
  EXPECT_EQ(content.event, "content-state");
  EXPECT_EQ(content.payload_json, R"({"revision":1,"authEpoch":1,"authenticated":true,"recovery":false,"state":null})");
}

}  // namespace
}  // namespace korvelin
