#pragma once

// The shell's command access check. Every plugin command ("plugin:" + plugin
// + "|" + command), and every command from a page that is not one of the
// launcher's own, is looked up in the compiled-in access tables before it
// runs; what they do not allow is refused with `acl_refusal_text`. The
// launcher's own commands from its own pages skip the check while the
// tables' own-command flag is off.

#include <optional>
#include <string>
#include <string_view>

#include "config/permission_tables.h"

namespace korvelin::shell {

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// Who invoked: the window and web view (one web view per window here, with
// the window's label) and the page, local when the shell serves it from the
// embedded front end, otherwise remote with its address.
struct InvocationSource {
  std::string window_label;
  std::string webview_label;
  OriginKind page = OriginKind::local;
  std::string page_url;
};

// "Command plugin:window|set_title not allowed by ACL".
std::string acl_refusal_text(std::string_view command);

// The refusal text when the tables do not allow this invocation; nothing when
// the command may run.
std::optional<std::string> check_command_access(const CommandAuthority& authority, const InvocationSource& source,
                                                std::string_view command);

}  // namespace korvelin::shell
