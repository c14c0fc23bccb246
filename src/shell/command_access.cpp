#include "shell/command_access.h"

#include <algorithm>

namespace korvelin::shell {
namespace {

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(text); });
}

bool rule_passes(const CompiledRule& rule, const InvocationSource& source) {
  if (rule.origin != source.page) return false;
  if (rule.origin == OriginKind::remote && !(rule.url && rule.url->matches(source.page_url))) return false;
  return any_matches(rule.webviews, source.webview_label) || any_matches(rule.windows, source.window_label);
}

}  // namespace

std::string acl_refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::optional<std::string> check_command_access(const CommandAuthority& authority, const InvocationSource& source,
                                                std::string_view command) {
  const bool own_command = !command.starts_with(kPluginCommandPrefix);
  if (own_command && source.page == OriginKind::local && !authority.check_own_commands()) return std::nullopt;
  // This shell has no internal commands of its own (such as one that fetches
  // channel data) that would be exempt here: everything else is looked up.
  if (authority.denied(command) != nullptr) return acl_refusal_text(command);
  const std::vector<CompiledRule>* rules = authority.allowed(command);
  if (rules == nullptr) return acl_refusal_text(command);
  for (const CompiledRule& rule : *rules) {
    if (rule_passes(rule, source)) return std::nullopt;
  }
  return acl_refusal_text(command);
}

}  // namespace korvelin::shell
