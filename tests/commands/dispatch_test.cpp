/*
 * Exercises the command dispatcher from both ends: most tests call a command by name through
 * DispatchHarness, while the async test builds its own row and invocation for dispatch_command. A
 * call passes name lookup, argument decoding and state lookup before its body runs, and a refusal
 * there is a JSON string. A refusal from the body is an envelope with code, message and technical.
 * Several tests put a download in the shared slot first and keep its receiver to see whether a
 * cancel was signalled.
 */
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/envelope.h"
#include "commands/local_commands.h"
#include "support/api_state_fixture.h"
#include "support/dispatch_harness.h"

namespace korvelin {
namespace shell {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// InvokeReply; a failed comparison then prints the JSON text.
void PrintTo(const InvokeReply& r, std::ostream* os) { *os << (r.ok ? "ok " : "rejected ") << r.json; }
}  // namespace shell
namespace {

using testing::DispatchHarness;
using testing::envelope;
using ::testing::HasSubstr;

shell::InvokeReply ok(std::string json) { return {true, std::move(json)}; }
// The text is serialised as a JSON string, so quotes and escapes are part of the expected reply.
shell::InvokeReply rejected_text(std::string text) { return {false, to_compact_json(Json(std::move(text)))}; }


TEST(Dispatcher, NamesMatchExactlyAndUnbuiltCommandsAreUnknown) {
  DispatchHarness h;
  for (const auto& row : command_table()) {
    // The calls carry no arguments, so a command may well be refused here; the check is just that
    // it isn't refused as unknown.
    EXPECT_NE(h.call(std::string(row.name)), rejected_text("Command " + std::string(row.name) + " not found"))
        << row.name;
  }
  // Near misses in case, surrounding spaces, separator and plural: the lookup neither trims nor
  // folds a name, and the reply repeats it exactly as sent.
  for (const char* name : {"Update_status", "update_status ", " update_status", "UPDATE_STATUS", "update-status",
                           "", "download_contents", "update_checks"}) {
    EXPECT_EQ(h.call(name), rejected_text(std::string("Command ") + name + " not found")) << name;
  }
}

TEST(Dispatcher, LocalCommandAnswers) {
  DispatchHarness h;
  EXPECT_EQ(h.call("startup_trace_clock"), ok(R"({"enabled":false,"traceId":"","nativeMs":0.0})"));
  EXPECT_EQ(h.call("download_zel_root"), ok(R"("/tmp/zel")"));
  EXPECT_EQ(h.call("content_state"),
            ok(R"({"revision":0,"authEpoch":0,"authenticated":false,"recovery":false,"state":null})"));
  EXPECT_EQ(h.call("update_status"),
            ok(R"({"state":"idle","version":null,"bytesReceived":null,"totalBytes":null,"error":null})"));
  EXPECT_EQ(h.call("update_install"),
            (shell::InvokeReply{false, envelope("update_not_ready", "The update has not been downloaded and verified.")}));
}

TEST(Dispatcher, StartupTraceRowsAreCheckedThenDropped) {
  DispatchHarness h;
  struct Case {
    const char* rows;
    bool accepted;
    const char* reason;
  };
  // A row is accepted as an object or as an array. The object needs name and a numeric ms, may
  // leave out the rest, and may carry unknown keys such as extra. The array has no names to go by,
  // so it must hold exactly five positions, with null for an absent value; lengths 4 and 6 test
  // both sides of that.
  const Case cases[] = {
      {R"([])", true, ""},
      {R"([{"name":"boot","ms":1.5}])", true, ""},
      {R"([{"name":"boot","ms":2,"duration":null,"count":3,"label":"x","extra":1}])", true, ""},
      {R"([["boot",1.5,null,null,null]])", true, ""},
      {R"([{"name":"boot"}])", false, "missing field `ms`"},
      {R"([{"name":"boot","ms":"1"}])", false, "`ms`"},
      {R"([{"name":"boot","ms":1,"count":-1}])", false, "`count`"},
      {R"([{"name":"boot","ms":1,"count":1.5}])", false, "`count`"},
      {R"([["boot",1.5,null,null]])", false, "invalid length 4"},
      {R"([["boot",1.5,null,null,null,null]])", false, "invalid length 6"},
      {R"([7])", false, "row 0"},
      {R"({"name":"boot","ms":1})", false, "expected an array"},
  };
  for (const auto& c : cases) {
    auto reply = h.call("startup_trace_export", Json{{"rows", *parse_json_strict(c.rows)}});
    if (c.accepted) {
      EXPECT_EQ(reply, ok("null")) << c.rows;
    } else {
      EXPECT_FALSE(reply.ok) << c.rows;
      EXPECT_THAT(reply.json, HasSubstr("invalid args `rows` for command `startup_trace_export`")) << c.rows;
      // The empty reason, which would match any text, appears just in accepted rows and so never
      // reaches this check.
      EXPECT_THAT(reply.json, HasSubstr(c.reason)) << c.rows;
    }
  }
  EXPECT_EQ(h.call("startup_trace_export"),
            rejected_text("invalid args `rows` for command `startup_trace_export`: command startup_trace_export "
                          "missing required key rows"));
}

TEST(Dispatcher, DownloadCancelSignalsOnlyTheMatchingDownload) {
  DispatchHarness h;
  // The sender moves into the download slot while the receiver stays here, which lets the test see
  // a cancel without running a download.
  auto [sender, receiver] = new_download_cancel();
  **h.api_state->download_state.lock() = ActiveDownload{"req-1", std::move(sender)};

  // Argument failures never reach the body.
  EXPECT_EQ(h.call("download_cancel"),
            rejected_text("invalid args `requestId` for command `download_cancel`: command download_cancel missing "
                          "required key requestId"));
  EXPECT_FALSE(h.call("download_cancel", Json{{"requestId", 1}}).ok);
  // An id that doesn't match answers null just as a match does, so the reply can't tell them
  // apart; the receiver can. The comparison is case-sensitive.
  EXPECT_EQ(h.call("download_cancel", Json{{"requestId", "REQ-1"}}), ok("null"));
  EXPECT_FALSE(receiver.has_changed());

  EXPECT_EQ(h.call("download_cancel", Json{{"requestId", "req-1"}}), ok("null"));
  EXPECT_TRUE(receiver.has_changed());
  EXPECT_TRUE(receiver.borrow());

  // Poisoning makes the slot's lock fail, which the command reports as an envelope. It comes last
  // because the checks above need a usable slot.
  h.api_state->download_state.poison_for_testing();
  EXPECT_EQ(h.call("download_cancel", Json{{"requestId", "req-1"}}),
            (shell::InvokeReply{false, envelope("unexpected", "Download state is unavailable.")}));
}

// The command adapter: argument decoding is the shell's, the checks before
// the slot answer the envelope, and a running download is left alone.
TEST(Dispatcher, DownloadContentDecodesAndChecksBeforeTheSlot) {
  DispatchHarness h;
  EXPECT_EQ(h.call("download_content"),
            rejected_text("invalid args `input` for command `download_content`: command download_content missing "
                          "required key input"));
  EXPECT_FALSE(h.call("download_content", Json{{"input", Json{{"packageCode", "p"}}}}).ok);

  // Valid input with two oddities: an upper-case requestId and an unknown key. The later
  // download_busy answer shows that neither is refused.
  const Json input{{"packageCode", "p"},  {"packageId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                   {"title", "T"},        {"version", "1"},
                   {"requestId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}, {"extra", 1}};
  Json broken = input;
  // The same UUID in braces is refused, so the accepted form is the bare hyphenated one.
  broken["packageId"] = "{0f8fad5b-d9cb-469f-a165-70867728950e}";
  EXPECT_EQ(h.call("download_content", Json{{"input", broken}}),
            (shell::InvokeReply{false, envelope("validation_error",
                                                "The selected content is invalid. Refresh the catalog and retry.")}));

  // With the slot taken, valid input stops at download_busy instead of starting a real download.
  auto [sender, receiver] = new_download_cancel();
  **h.api_state->download_state.lock() = ActiveDownload{"running", std::move(sender)};
  EXPECT_EQ(h.call("download_content", Json{{"input", input}}),
            (shell::InvokeReply{false, envelope("download_busy",
                                                "Another download is in progress. Wait for it to finish or cancel it.")}));
  EXPECT_EQ(h.api_state->download_state.lock().value()->value().request_id, "running");
  EXPECT_FALSE(receiver.has_changed());
}

TEST(Dispatcher, UnmanagedStateIsRejectedByName) {
  // With both options off, the states these commands ask for aren't managed, so the refusal comes
  // before either body runs.
  DispatchHarness h(DispatchHarness::Options{false, false});
  for (const char* name : {"download_zel_root", "update_status"}) {
    EXPECT_EQ(h.call(name), rejected_text(state_not_managed_text(name, "state"))) << name;
  }
  EXPECT_THAT(state_not_managed_text("update_status", "state"),
              HasSubstr("state not managed for field `state` on command `update_status`"));
}

TEST(Dispatcher, AsyncCommandRunsOffTheCallingThreadAndAnswersOnce) {
  // A static needs no capture, so the lambda in the row can stay captureless.
  static std::atomic<std::thread::id> body_thread;
  const CommandRow row{"probe", CommandKind::async, [](CommandCall& call) {
                         body_thread = std::this_thread::get_id();
                         auto n = call.optional_u64("startupGeneration");
                         // The outer optional is empty when decoding failed, and the refusal has
                         // then already been sent. The inner one is empty when the key is absent
                         // or null. So {} and null answer "null", 7 answers "7", and the text "7"
                         // is rejected.
                         if (!n) return;
                         call.resolve_json(n->has_value() ? std::to_string(**n) : "null");
                         // The resolver below sets a promise, and setting it twice would throw, so
                         // this second answer has to be dropped before it gets there.
                         call.resolve_json("second answer is ignored");
                       }};
  auto run = [&](Json payload) {
    std::promise<shell::InvokeReply> promise;
    shell::Invocation inv;
    inv.command = "probe";
    inv.payload = std::move(payload);
    inv.resolver = shell::InvokeResolver([&](shell::InvokeReply r) { promise.set_value(std::move(r)); });
    dispatch_command(row, inv);
    // Waits for the answer. The body stores its thread id before resolving, so the id can be read
    // once this returns.
    return promise.get_future().get();
  };
  EXPECT_EQ(run(Json::object()), ok("null"));
  EXPECT_NE(body_thread.load(), std::this_thread::get_id());
  EXPECT_EQ(run(Json{{"startupGeneration", nullptr}}), ok("null"));
  EXPECT_EQ(run(Json{{"startupGeneration", 7}}), ok("7"));
  EXPECT_FALSE(run(Json{{"startupGeneration", "7"}}).ok);
}

TEST(ErrorEnvelope, TechnicalIsAlwaysPresent) {
  EXPECT_EQ(to_compact_json(native_error_to_json(new_native_error("download_busy", "Busy."))),
            R"({"code":"download_busy","message":"Busy.","technical":null})");
  EXPECT_EQ(to_compact_json(native_error_to_json(new_native_error("network", "Offline.", "curl 7"))),
            R"({"code":"network","message":"Offline.","technical":"curl 7"})");
}

// The order is LC_ALL, LC_MESSAGES, LANG. The encoding suffix is dropped and the underscore
// becomes a hyphen: pt_BR.UTF-8 gives pt-BR.
TEST(SystemUiLocale, FirstSetVariableWins) {
  testing::ScopedEnv all("LC_ALL", std::nullopt);
  testing::ScopedEnv messages("LC_MESSAGES", "pt_BR.UTF-8");
  testing::ScopedEnv lang("LANG", "en_GB.UTF-8");
  DispatchHarness h;
  EXPECT_EQ(h.call("system_ui_locale"), ok(R"("pt-BR")"));
  {
    // "C" still wins as the first set variable, but it names no language, so the answer is null
    // and LC_MESSAGES isn't consulted. The block ends this override before the next case.
    testing::ScopedEnv all_c("LC_ALL", "C");
    EXPECT_EQ(h.call("system_ui_locale"), ok("null"));
  }
  // An empty value counts as not set, so the search moves on to LANG.
  testing::ScopedEnv no_messages("LC_MESSAGES", "");
  EXPECT_EQ(h.call("system_ui_locale"), ok(R"("en-GB")"));
}

}  // namespace
}  // namespace korvelin
