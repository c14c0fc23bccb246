// The command access check on its own: the rule branches that the compiled
// tables do not use (remote rules with their address pattern, web-view
// patterns, the denied table, the own-command flag).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/permission_tables.h"
#include "shell/command_access.h"

namespace korvelin::shell {
namespace {

// The local cases below all come from this page. The local rule has an empty address pattern, so
// the address plays its part only in the remote cases.
constexpr char kOwnPage[] = "korvelin://app/index.html";

TEST(CommandAccess, RuleOriginsPatternsAndTheDeniedTable) {
  // These lists are static because a constexpr rule that refers to them needs addresses fixed at
  // compile time.
  static constexpr std::string_view windows[] = {"tool-*"};
  static constexpr std::string_view webviews[] = {"panel"};
  // A match on either list is enough: window "tool-1" with web view "x" passes, and so does window
  // "x" with web view "panel", but "x" with "x" fits neither.
  static constexpr AccessRule remote_rule[] = {{windows, webviews, std::nullopt,
                                                {OriginKind::remote, "https://*.korvelin.net/*"}}};
  static constexpr AccessRule local_rule[] = {{windows, {}, std::nullopt, {OriginKind::local, ""}}};
  static constexpr CommandAccess allowed[] = {{"plugin:tool|both", local_rule},
                                              {"plugin:tool|remote", remote_rule},
                                              {"update_check", local_rule}};
  // The denied entry carries the remote rule, yet the local call from "tool-2" is expected to be
  // refused too, although local_rule would let it through. A denied entry here takes effect
  // without its rule's origin matching the call.
  static constexpr CommandAccess denied[] = {{"plugin:tool|both", remote_rule}};
  PermissionTables tables;
  tables.allowed = allowed;
  tables.denied = denied;
  // With this flag a command without the plugin prefix needs an entry as well: update_check has
  // one and passes, update_status has none and is refused.
  tables.check_own_commands = true;
  auto authority = CommandAuthority::create(tables);
  ASSERT_TRUE(authority) << authority.error();

  struct Case {
    InvocationSource source;
    const char* command;
    bool allowed;
  };
  const InvocationSource site{"x", "panel", OriginKind::remote, "https://www.korvelin.net/app"};
  const Case cases[] = {
      {site, "plugin:tool|remote", true},                                                    // by web view
      {{"tool-1", "x", OriginKind::remote, "https://www.korvelin.net/"}, "plugin:tool|remote", true},  // by window
      {{"x", "x", OriginKind::remote, "https://www.korvelin.net/"}, "plugin:tool|remote", false},
      {{"x", "panel", OriginKind::remote, "https://korvelin.net.example/"}, "plugin:tool|remote", false},
      {{"x", "panel", OriginKind::local, kOwnPage}, "plugin:tool|remote", false},  // a remote rule only
      {{"tool-2", "x", OriginKind::local, kOwnPage}, "plugin:tool|both", false},   // denied wins
      {{"tool-2", "x", OriginKind::local, kOwnPage}, "update_check", true},        // own commands checked
      {{"tool-2", "x", OriginKind::local, kOwnPage}, "update_status", false},
  };
  for (const Case& c : cases) {
    // An empty result means the call may go ahead, hence the negation in the comparison.
    const auto refusal = check_command_access(*authority, c.source, c.command);
    EXPECT_EQ(!refusal, c.allowed) << c.command << " from " << c.source.window_label << "/" << c.source.webview_label;
    if (refusal) {
      EXPECT_EQ(*refusal, acl_refusal_text(c.command));
    }
  }
}

}  // namespace
}  // namespace korvelin::shell
