#include "config/permission_tables.h"

#include <utility>

#include "core/sorted_find.h"

namespace korvelin {
namespace {

TextResult<std::vector<GlobPattern>> compile_all(std::span<const std::string_view> patterns) {
  std::vector<GlobPattern> out;
  out.reserve(patterns.size());
  for (std::string_view text : patterns) out.push_back(KORVELIN_TRY(GlobPattern::compile(text)));
  return out;
}

TextResult<CompiledRule> compile_rule(const AccessRule& rule) {
  CompiledRule out;
  out.windows = KORVELIN_TRY(compile_all(rule.window_patterns));
  out.webviews = KORVELIN_TRY(compile_all(rule.webview_patterns));
  out.scope_key = rule.scope_key;
  out.origin = rule.origin.kind;
  if (rule.origin.kind == OriginKind::remote) {
    out.url = KORVELIN_TRY(GlobPattern::compile(rule.origin.url_pattern));
  }
  return out;
}

using RuleMap = std::map<std::string, std::vector<CompiledRule>, std::less<>>;

TextResult<RuleMap> compile_table(std::span<const CommandAccess> table) {
  RuleMap out;
  for (const CommandAccess& entry : table) {
    std::vector<CompiledRule> rules;
    for (const AccessRule& rule : entry.rules) {
      auto compiled = compile_rule(rule);
      if (!compiled) return std::unexpected("command access of " + std::string(entry.key) + ": " + compiled.error());
      rules.push_back(std::move(*compiled));
    }
    out.emplace(std::string(entry.key), std::move(rules));
  }
  return out;
}

const std::vector<CompiledRule>* lookup(const RuleMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

const PermissionManifest* find_manifest(const PermissionTables& tables, std::string_view key) {
  return find_sorted(tables.manifests, key, [](const PermissionManifest& m) { return m.key; });
}

const Permission* find_permission(const PermissionManifest& manifest, std::string_view identifier) {
  return find_sorted(manifest.permissions, identifier, [](const Permission& p) { return p.identifier; });
}

const PermissionSet* find_permission_set(const PermissionManifest& manifest, std::string_view identifier) {
  if (manifest.default_set && manifest.default_set->identifier == identifier) return &*manifest.default_set;
  return find_sorted(manifest.sets, identifier, [](const PermissionSet& s) { return s.identifier; });
}

const CommandAccess* find_command_access(std::span<const CommandAccess> table, std::string_view key) {
  return find_sorted(table, key, [](const CommandAccess& c) { return c.key; });
}

std::string plugin_command_key(std::string_view plugin, std::string_view command) {
  std::string key = "plugin:";
  key += plugin;
  key += '|';
  key += command;
  return key;
}

TextResult<CommandAuthority> CommandAuthority::create(const PermissionTables& tables) {
  CommandAuthority authority;
  authority.tables_ = tables;
  authority.allowed_ = KORVELIN_TRY(compile_table(tables.allowed));
  authority.denied_ = KORVELIN_TRY(compile_table(tables.denied));
  return authority;
}

const std::vector<CompiledRule>* CommandAuthority::allowed(std::string_view key) const { return lookup(allowed_, key); }

const std::vector<CompiledRule>* CommandAuthority::denied(std::string_view key) const { return lookup(denied_, key); }

}  // namespace korvelin
