/*
 * Sends content commands by name through the dispatcher and compares the replies that come back.
 * The first test uses arguments that fail to decode, which are refused with a plain JSON string.
 * The second uses locales that decode but fail the command's own check, which are refused with the
 * error envelope. Both tests create UserFolders before the harness, so the folders outlive it.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "support/dispatch_harness.h"
#include "support/user_folders.h"

namespace korvelin {
namespace {

using testing::DispatchHarness;
using testing::envelope;

TEST(ContentCommands, ArgumentsAreCheckedBeforeAnythingElse) {
  testing::UserFolders folders;
  DispatchHarness h;
  const std::pair<const char*, Json> refused[] = {
      {"content_sync", {{"contentLocale", "en"}, {"authEpoch", -1}, {"refreshCatalog", false}}},
      {"content_sync", {{"contentLocale", "en"}, {"authEpoch", 1.5}, {"refreshCatalog", false}}},
      {"content_sync", {{"contentLocale", "en"}, {"authEpoch", 1}, {"refreshCatalog", false}, {"startupGeneration", "1"}}},
      {"content_sync", {{"contentLocale", "en"}, {"authEpoch", 1}}},
      {"content_update_check", Json::object()},
      {"content_update_status", {{"contentLocale", 5}}},
      {"catalog_list", {{"startupGeneration", -4}}},
      {"content_presentation", {{"releaseId", "x"}}},
  };
  for (const auto& [command, args] : refused) {
    auto reply = h.call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args.dump();
    // The shell's plain-text rejection, not an envelope.
    EXPECT_TRUE(parse_json_strict(reply.json).value().is_string()) << command << " " << reply.json;
  }
}

TEST(ContentCommands, StatusIsSynchronousAndAnswersWithoutASession) {
  testing::UserFolders folders;
  DispatchHarness h;
  std::size_t sync_commands = 0;
  // The count follows the table's row kinds, so adding, removing or converting a sync command has
  // to change the 9 below.
  for (const auto& row : command_table()) sync_commands += row.kind == CommandKind::sync ? 1 : 0;
  EXPECT_EQ(sync_commands, 9u);
  EXPECT_EQ(find_command("content_update_status")->kind, CommandKind::sync);
  // "EN" is a valid string, so decoding lets it through and the locale check refuses it;
  // lower-case "en" passes and answers null.
  auto upper = h.call("content_update_status", {{"contentLocale", "EN"}});
  EXPECT_EQ(upper, (shell::InvokeReply{false, envelope("validation_error", "Content locale is invalid.")}));
  EXPECT_EQ(h.call("content_update_status", {{"contentLocale", "en"}}), (shell::InvokeReply{true, "null"}));
  EXPECT_EQ(h.call("content_update_check", {{"contentLocale", "xx"}}),
            (shell::InvokeReply{false, envelope("validation_error", "Content locale is invalid.")}));
}

}  // namespace
}  // namespace korvelin
