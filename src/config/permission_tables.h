#pragma once

// The command permissions compiled into the launcher: the permission
// manifests of the shell's plugins (their vocabulary) and the access tables
// resolved from the capability of the window "main" (the decision). Both are
// generated from src/config/permissions.txt when the launcher is built and
// live in read-only data; the shell's command check reads the access tables
// through a `CommandAuthority`.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/glob.h"

namespace korvelin {

// One named permission of a plugin. The compiled-in permissions carry no
// description, scope values, platform list or version.
struct Permission {
  std::string_view identifier;
  std::span<const std::string_view> allowed_commands;
  std::span<const std::string_view> denied_commands;
  std::optional<std::string_view> description;
};

struct PermissionSet {
  std::string_view identifier;
  std::string_view description;
  // Own permissions by bare identifier; another manifest's as "KEY:ID".
  std::span<const std::string_view> permissions;
};

struct PermissionManifest {
  std::string_view key;  // "core:window", "dialog", ...
  std::optional<PermissionSet> default_set;
  std::span<const Permission> permissions;  // by identifier, in byte order
  std::span<const PermissionSet> sets;      // further sets, by identifier
  std::optional<std::string_view> global_scope_schema;  // JSON text
};

enum class OriginKind : uint8_t { local, remote };

// Where an invoking page must come from: the launcher's own embedded front
// end, or a remote address matching the pattern.
struct ExecutionOrigin {
  OriginKind kind = OriginKind::local;
  std::string_view url_pattern;  // remote only
};

// One rule under a command key. It passes when its origin fits the page and
// one of its web-view patterns or one of its window patterns matches.
struct AccessRule {
  std::span<const std::string_view> window_patterns;
  std::span<const std::string_view> webview_patterns;
  std::optional<uint64_t> scope_key;  // into the command scope table
  ExecutionOrigin origin;
};

// A command key: "plugin:" + plugin + "|" + command.
struct CommandAccess {
  std::string_view key;
  std::span<const AccessRule> rules;
};

struct ScopeValues {
  std::span<const std::string_view> allowed_json;
  std::span<const std::string_view> denied_json;
};

struct CommandScope {
  uint64_t key;
  ScopeValues values;
};

struct GlobalScope {
  std::string_view plugin;
  ScopeValues values;
};

// Every table sorted by its key in byte order, which the lookups rely on.
struct PermissionTables {
  std::span<const PermissionManifest> manifests;
  std::span<const CommandAccess> allowed;
  std::span<const CommandAccess> denied;
  std::span<const CommandScope> command_scopes;
  std::span<const GlobalScope> global_scopes;
  // Off: the launcher's own commands from its own pages are not looked up.
  bool check_own_commands = false;
};

// The tables compiled into this program.
const PermissionTables& compiled_permission_tables();

const PermissionManifest* find_manifest(const PermissionTables& tables, std::string_view key);
const Permission* find_permission(const PermissionManifest& manifest, std::string_view identifier);
const PermissionSet* find_permission_set(const PermissionManifest& manifest, std::string_view identifier);
const CommandAccess* find_command_access(std::span<const CommandAccess> table, std::string_view key);

// The command key of a plugin command: "plugin:window|close".
std::string plugin_command_key(std::string_view plugin, std::string_view command);

// An access rule with its patterns compiled.
struct CompiledRule {
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  std::optional<uint64_t> scope_key;
  OriginKind origin = OriginKind::local;
  std::optional<GlobPattern> url;  // remote only
};

// The shell's authority record: the manifest table kept beside the access
// tables, with every pattern compiled once. Read-only after it is made; an
// empty authority (default-constructed) allows no plugin command at all.
class CommandAuthority {
 public:
  CommandAuthority() = default;

  // Fails, naming the pattern, when one does not compile.
  static TextResult<CommandAuthority> create(const PermissionTables& tables);

  const PermissionTables& tables() const { return tables_; }
  bool check_own_commands() const { return tables_.check_own_commands; }

  // The compiled rules under a key of the access table or the denied table;
  // null when the key is not there.
  const std::vector<CompiledRule>* allowed(std::string_view key) const;
  const std::vector<CompiledRule>* denied(std::string_view key) const;

 private:
  PermissionTables tables_;
  std::map<std::string, std::vector<CompiledRule>, std::less<>> allowed_;
  std::map<std::string, std::vector<CompiledRule>, std::less<>> denied_;
};

}  // namespace korvelin
