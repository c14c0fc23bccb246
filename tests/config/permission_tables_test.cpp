/*
 * Checks the compiled permission tables, the authority built from them and the generator that
 * turns a text table into C++ source. The table tests work from both directions: from manifests to
 * the commands their permissions name, and from the allowed entries back to the permission that
 * grants them. The exact counts are deliberate pins, so a changed permission table means updating
 * them. The generator test runs the real program on small tables in a temporary folder and looks
 * for fragments of its output or its error text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/permission_tables.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Copies a table's span into owned strings, so that matchers and map values can compare and print
// them.
std::vector<std::string> texts(std::span<const std::string_view> items) { return {items.begin(), items.end()}; }

// Command names use underscores and permission identifiers use hyphens: set_title becomes
// set-title. The tests that tie a permission to its command rely on this mapping.
std::string hyphenated(std::string command) {
  for (char& c : command) {
    if (c == '_') c = '-';
  }
  return command;
}

// An unknown key records a failure and yields an empty manifest, so a caller gets a valid
// reference instead of a null pointer. The fallback is static because the reference outlives the
// call.
const PermissionManifest& manifest(std::string_view key) {
  const PermissionManifest* m = find_manifest(compiled_permission_tables(), key);
  EXPECT_NE(m, nullptr) << key;
  static const PermissionManifest none{};
  return m ? *m : none;
}

TEST(PermissionManifests, TwelveManifestsWithTheirCounts) {
  const auto& tables = compiled_permission_tables();
  std::vector<std::string> keys;
  for (const auto& m : tables.manifests) keys.emplace_back(m.key);
  // The match is ordered, so the manifests have to stay sorted by key.
  EXPECT_THAT(keys, ElementsAre("core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                "core:resources", "core:tray", "core:webview", "core:window", "dialog", "updater"));

  struct Counts {
    const char* key;
    std::size_t permissions;
    std::size_t defaults;
  };
  // The columns are the manifest key, its number of permissions and the size of its default set.
  // The core manifests have an allow and a deny permission per command, so core:window's 156 stand
  // for 78 commands.
  const Counts counts[] = {{"core", 0, 9},           {"core:app", 30, 8},   {"core:event", 8, 4},
                           {"core:image", 10, 5},    {"core:menu", 44, 22}, {"core:path", 16, 8},
                           {"core:resources", 2, 1}, {"core:tray", 24, 12}, {"core:webview", 36, 4},
                           {"core:window", 156, 28}, {"dialog", 10, 3},     {"updater", 8, 4}};
  std::size_t core_permissions = 0;
  for (const Counts& c : counts) {
    const PermissionManifest& m = manifest(c.key);
    EXPECT_EQ(m.permissions.size(), c.permissions) << c.key;
    // Stops the test before the default set is dereferenced below.
    ASSERT_TRUE(m.default_set) << c.key;
    EXPECT_EQ(m.default_set->identifier, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_EQ(m.default_set->permissions.size(), c.defaults) << c.key;
    EXPECT_TRUE(m.sets.empty()) << c.key;
    EXPECT_FALSE(m.global_scope_schema) << c.key;
    EXPECT_EQ(find_permission_set(m, "other"), nullptr);
    // A set drops repeats, so a size below the listed count means that a member appears twice.
    const std::set<std::string> distinct(m.default_set->permissions.begin(), m.default_set->permissions.end());
    EXPECT_EQ(distinct.size(), c.defaults) << c.key << " holds a default member twice";
    for (std::string_view member : m.default_set->permissions) EXPECT_FALSE(member.starts_with("deny-")) << member;
    // The prefix matches "core" itself as well as the "core:..." manifests, but not dialog or
    // updater. The sum is 0 + 30 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 156 = 326.
    if (std::string_view(c.key).starts_with("core")) core_permissions += c.permissions;
  }
  EXPECT_EQ(core_permissions, 326u);  // two per command of the 163 core commands

  // "core" has no permissions of its own; its nine defaults name the default sets of the other
  // core manifests. That is why allow-close isn't found in it below.
  EXPECT_THAT(texts(manifest("core").default_set->permissions),
              ElementsAre("core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                          "core:tray:default"));
  EXPECT_EQ(find_permission(manifest("core"), "allow-close"), nullptr);
  EXPECT_THAT(texts(manifest("core:app").default_set->permissions),
              ElementsAre("allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                          "allow-supports-multiple-windows"));
}

// Every core permission allows or denies exactly the command of its name.
TEST(PermissionManifests, CorePermissionsFollowTheNamingRule) {
  // Starts above the longest identifier, 35 characters, so the first one seen replaces it.
  std::size_t shortest = 100;
  std::size_t longest = 0;
  for (const auto& m : compiled_permission_tables().manifests) {
    // The plugins outside core are skipped because the rule doesn't hold there: in dialog,
    // allow-ask allows the command message.
    if (!m.key.starts_with("core")) continue;
    for (const Permission& p : m.permissions) {
      const bool allow = p.identifier.starts_with("allow-");
      ASSERT_TRUE(allow || p.identifier.starts_with("deny-")) << p.identifier;
      // Picks the list that the prefix refers to, so the same checks serve allow and deny
      // permissions; the other list has to be empty.
      const auto& named = allow ? p.allowed_commands : p.denied_commands;
      const auto& other = allow ? p.denied_commands : p.allowed_commands;
      // Has to be an ASSERT, because the lines below read named[0].
      ASSERT_EQ(named.size(), 1u) << p.identifier;
      EXPECT_TRUE(other.empty()) << p.identifier;
      EXPECT_EQ(std::string(allow ? "allow-" : "deny-") + hyphenated(std::string(named[0])), p.identifier);
      EXPECT_FALSE(p.description);
      // The counterpart exists too.
      const std::string twin = (allow ? "deny-" : "allow-") + hyphenated(std::string(named[0]));
      // Allow and deny come in pairs within the same manifest: for a command set_icon,
      // allow-set-icon and deny-set-icon both have to exist.
      EXPECT_NE(find_permission(m, twin), nullptr) << twin;
      shortest = std::min(shortest, p.identifier.size());
      longest = std::max(longest, p.identifier.size());
    }
  }
  EXPECT_EQ(shortest, 8u);  // "deny-get", "deny-new"
  EXPECT_EQ(longest, 35u);  // "allow-set-as-windows-menu-for-nsapp", "allow-set-visible-on-all-workspaces"

  // One identifier, several manifests, each about its own plugin's command.
  for (const char* key : {"core:image", "core:menu", "core:tray"}) EXPECT_NE(find_permission(manifest(key), "allow-new"), nullptr);
  for (const char* key : {"core:menu", "core:tray", "core:window"}) EXPECT_NE(find_permission(manifest(key), "deny-set-icon"), nullptr);
  EXPECT_NE(find_permission(manifest("core:window"), "allow-set-title"), nullptr);
  const auto& window_defaults = manifest("core:window").default_set->permissions;
  // The permission exists but isn't a default, which agrees with plugin:window|set_title having no
  // entry in the access table.
  EXPECT_EQ(std::find(window_defaults.begin(), window_defaults.end(), "allow-set-title"), window_defaults.end());
}

TEST(PermissionManifests, DialogAndUpdaterManifests) {
  const PermissionManifest& dialog = manifest("dialog");
  // Keyed by identifier, so the comparison doesn't depend on the order of permissions in the
  // manifest.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> seen;
  for (const Permission& p : dialog.permissions) {
    seen[std::string(p.identifier)] = {texts(p.allowed_commands), texts(p.denied_commands)};
  }
  using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
  // The ask, confirm and message permissions all name the one command message, so denying any of
  // the three denies that command.
  const Lists allow_message{{"message"}, {}};
  const Lists deny_message{{}, {"message"}};
  EXPECT_EQ(seen, (std::map<std::string, Lists>{{"allow-ask", allow_message},
                                                {"allow-confirm", allow_message},
                                                {"allow-message", allow_message},
                                                {"allow-open", {{"open"}, {}}},
                                                {"allow-save", {{"save"}, {}}},
                                                {"deny-ask", deny_message},
                                                {"deny-confirm", deny_message},
                                                {"deny-message", deny_message},
                                                {"deny-open", {{}, {"open"}}},
                                                {"deny-save", {{}, {"save"}}}}));
  EXPECT_THAT(texts(dialog.default_set->permissions), ElementsAre("allow-message", "allow-save", "allow-open"));

  const PermissionManifest& updater = manifest("updater");
  EXPECT_THAT(texts(updater.default_set->permissions),
              ElementsAre("allow-check", "allow-download", "allow-install", "allow-download-and-install"));
  const Permission* both = find_permission(updater, "deny-download-and-install");
  ASSERT_NE(both, nullptr);
  EXPECT_THAT(texts(both->denied_commands), ElementsAre("download_and_install"));
}

TEST(CommandAccessTable, NinetySevenLocalKeysForMainFromTheCoreDefaults) {
  const auto& tables = compiled_permission_tables();
  // ASSERT, since the remaining checks describe these exact entries.
  ASSERT_EQ(tables.allowed.size(), 97u);
  EXPECT_TRUE(tables.denied.empty());
  EXPECT_TRUE(tables.command_scopes.empty());
  EXPECT_TRUE(tables.global_scopes.empty());
  EXPECT_FALSE(tables.check_own_commands);

  std::map<std::string, int> per_plugin;
  int from_defaults = 0;
  for (const CommandAccess& entry : tables.allowed) {
    const std::string key(entry.key);
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" takes 7 characters. In "plugin:window|close" the bar is at 13, so the plugin is
    // the 6 characters from 7, "window", and the command is what follows the bar, "close".
    const std::string plugin = key.substr(7, bar - 7);
    const std::string command = key.substr(bar + 1);
    EXPECT_NE(plugin, "dialog");
    EXPECT_NE(plugin, "updater");
    ++per_plugin[plugin];

    // The key comes from the allow permission of a core manifest.
    const PermissionManifest& core = manifest("core:" + plugin);
    const std::string allow = "allow-" + hyphenated(command);
    const Permission* permission = find_permission(core, allow);
    // Stops before the pointer is used when no permission in the manifest accounts for the key.
    ASSERT_NE(permission, nullptr) << key;
    EXPECT_THAT(texts(permission->allowed_commands), ElementsAre(command));
    const auto& defaults = core.default_set->permissions;
    // Counts entries that the plugin's default set already grants; the remainder were granted by
    // name.
    if (std::find(defaults.begin(), defaults.end(), allow) != defaults.end()) ++from_defaults;

    ASSERT_EQ(entry.rules.size(), 1u) << key;
    // Each entry has a single rule: local pages in the window main, with no webview pattern and no
    // scope attached.
    const AccessRule& rule = entry.rules[0];
    EXPECT_THAT(texts(rule.window_patterns), ElementsAre("main")) << key;
    EXPECT_TRUE(rule.webview_patterns.empty()) << key;
    EXPECT_FALSE(rule.scope_key) << key;
    EXPECT_EQ(rule.origin.kind, OriginKind::local) << key;
  }
  // The five entries beyond the defaults all belong to window, which has 33 entries here against
  // 28 defaults; for the other plugins the two counts are equal.
  EXPECT_EQ(from_defaults, 92);
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22},
                                                     {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4},
                                                     {"window", 33}}));
  for (const char* key : {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
                          "plugin:window|start_resize_dragging", "plugin:window|toggle_maximize",
                          "plugin:app|shell_version", "plugin:event|listen"}) {
    EXPECT_NE(find_command_access(tables.allowed, key), nullptr) << key;
  }
  // Keys that must stay absent: a window command outside the defaults, dialog and updater
  // commands, and one of the launcher's own commands. The last has no entry because
  // check_own_commands is off.
  for (const char* key : {"plugin:window|set_title", "plugin:dialog|message", "plugin:dialog|confirm",
                          "plugin:updater|check", "update_check", "plugin:webview|print"}) {
    EXPECT_EQ(find_command_access(tables.allowed, key), nullptr) << key;
  }
}

TEST(CommandAuthority, CompilesTheTablesAndRefusesABadPattern) {
  auto authority = CommandAuthority::create(compiled_permission_tables());
  ASSERT_TRUE(authority) << authority.error();
  const auto* rules = authority->allowed("plugin:window|close");
  ASSERT_NE(rules, nullptr);
  ASSERT_EQ(rules->size(), 1u);
  // Patterns are compiled when the authority is created, so a lookup returns rules that can be
  // matched against a window label directly.
  EXPECT_TRUE((*rules)[0].windows.at(0).matches("main"));
  EXPECT_EQ(authority->allowed("plugin:dialog|open"), nullptr);
  EXPECT_EQ(authority->denied("plugin:window|close"), nullptr);
  // An authority made without tables starts with an empty allowed list.
  EXPECT_TRUE(CommandAuthority().tables().allowed.empty());

  // The rule and the table refer to these arrays instead of copying them, and a constexpr object
  // may only refer to static storage, so all three are static.
  static constexpr std::string_view bad_window[] = {"main["};
  static constexpr AccessRule rules_with_bad[] = {{bad_window, {}, std::nullopt, {OriginKind::local, ""}}};
  static constexpr CommandAccess table[] = {{"plugin:window|close", rules_with_bad}};
  // Starts from the real tables and replaces just the allowed list, so a refusal can only come
  // from the unclosed bracket in "main[".
  PermissionTables faulty = compiled_permission_tables();
  faulty.allowed = table;
  auto refused = CommandAuthority::create(faulty);
  ASSERT_FALSE(refused);
  // The error has to name both the command key and the pattern, so that the faulty entry can be
  // found in a large table.
  EXPECT_THAT(refused.error(), HasSubstr("plugin:window|close"));
  EXPECT_THAT(refused.error(), HasSubstr("main["));
}

// Result of one generator run. When status is 0, source holds the generated C++; otherwise it
// holds what the program wrote to its error stream.
struct Generated {
  int status = -1;
  std::string source;
};

Generated generate(const korvelin::testing::TempDir& dir, const std::string& table) {
  dir.write("permissions.txt", table);
  // Single quotes keep paths with spaces in one piece. The shell's redirection empties err.txt on
  // each run, so a message from an earlier run in the same folder can't be taken for a new one.
  const std::string command = std::string("'") + KORVELIN_PERMISSION_GEN + "' '" + dir.join("permissions.txt") +
                              "' '" + dir.join("out.cpp") + "' 2>'" + dir.join("err.txt") + "'";
  Generated result;
  // On POSIX systems this is a wait status and not the plain exit code, so the tests compare it
  // with zero and nothing else.
  result.status = std::system(command.c_str());
  result.source = result.status == 0 ? dir.read("out.cpp") : dir.read("err.txt");
  return result;
}

TEST(PermissionGenerator, ResolvesSetsAcrossManifestsAndRefusesFaultyTables) {
  korvelin::testing::TempDir dir;
  // The capability reaches three commands by different routes. core:default leads to
  // core:tool:default and so to allow-stop, although core:tool is declared after core.
  // core:tool:allow-run-fast is named directly, and extra:deny-ask lands in the denied table under
  // message. The keys drop the "core:" prefix, so core:tool becomes plugin:tool.
  const std::string good =
      "own-commands unchecked\n"
      "manifest core\ndefault core:tool:default\n"
      "manifest core:tool\ncommands run_fast stop\ndefault allow-stop\n"
      "manifest extra\nallow allow-ask message\ndeny deny-ask message\n"
      "capability page\nwindows main side*\nremote https://*.example.com/*\n"
      "permissions core:default core:tool:allow-run-fast extra:deny-ask\n";
  Generated ok = generate(dir, good);
  ASSERT_EQ(ok.status, 0) << ok.source;
  EXPECT_THAT(ok.source, HasSubstr("{\"plugin:tool|run_fast\", kRules"));
  EXPECT_THAT(ok.source, HasSubstr("{\"plugin:tool|stop\", kRules"));
  EXPECT_THAT(ok.source, HasSubstr("{\"plugin:extra|message\", kRules"));  // in the denied table
  EXPECT_THAT(ok.source, HasSubstr("OriginKind::remote, \"https://*.example.com/*\""));
  EXPECT_THAT(ok.source, HasSubstr("{\"allow-run-fast\", kTexts"));

  struct Fault {
    std::string table;
    const char* says;
  };
  // A valid beginning, so that the lines appended to it add the one problem under test. Two faults
  // leave it out because they need the manifest or the own-commands statement to be missing.
  const std::string head = "own-commands unchecked\nmanifest core:tool\ncommands stop\n";
  const Fault faults[] = {
      {head + "default allow-go\n", "names no permission allow-go"},
      {head + "commands stop\n", "command given twice: stop"},
      {head + "manifest core:tool\n", "manifest given twice"},
      {head + "capability c\nwindows main\nlocal\npermissions core:tool:allow-go\n", "no permission core:tool:allow-go"},
      {head + "capability c\nwindows main\nlocal\npermissions other:default\n", "no manifest other"},
      {head + "capability c\nwindows main\npermissions core:tool:allow-stop\n", "gives no origin"},
      {head + "windows main\n", "outside a capability"},
      {"own-commands unchecked\ncommands stop\n", "outside a manifest"},
      {head + "commands Stop\n", "not a command name"},
      {"manifest core:tool\ncommands stop\n", "own-commands is not given"},
      {head + "grant all\n", "unknown statement"},
  };
  for (const Fault& fault : faults) {
    Generated refused = generate(dir, fault.table);
    // Refusal is checked first, because on success source would hold generated code instead of the
    // error text searched below.
    EXPECT_NE(refused.status, 0) << fault.table;
    EXPECT_THAT(refused.source, HasSubstr(fault.says)) << fault.table;
    EXPECT_THAT(refused.source, HasSubstr("permissions.txt:")) << "names the line";
  }
}

}  // namespace
}  // namespace korvelin
