// Build-time generator of the command permissions.
//
//   korvelin-permission-gen <permissions.txt> <output.cpp>
//
// Reads the permission manifests and capabilities of src/config/permissions.txt
// (its header describes the lines), resolves every capability against the
// manifests into the command access table and the denied table, and writes a
// C++ source with the sorted static tables behind compiled_permission_tables().
// A reference that names nothing, a key given twice or a statement out of
// place stops the build with the file's line.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Permission {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

struct Manifest {
  std::map<std::string, Permission> permissions;  // by identifier
  std::vector<std::string> default_set;
  std::set<std::string> commands;
  int line = 0;
};

struct Capability {
  std::string name;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::string> remote_url;  // absent: local
  bool origin_given = false;
  std::vector<std::pair<std::string, int>> permissions;  // reference, line
};

struct Input {
  std::map<std::string, Manifest> manifests;
  std::vector<Capability> capabilities;
  bool check_own_commands = false;
  bool own_commands_given = false;
};

struct Failure {
  std::string text;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& text) {
  throw Failure{file + ":" + std::to_string(line) + ": " + text};
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line.substr(0, line.find('#')));
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string hyphenated(std::string command) {
  for (char& c : command) {
    if (c == '_') c = '-';
  }
  return command;
}

bool is_command_name(std::string_view name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return name.find("__") == std::string_view::npos;
}

void add_permission(const std::string& file, int line, Manifest& manifest, const std::string& id, Permission permission) {
  if (!manifest.permissions.emplace(id, std::move(permission)).second) fail(file, line, "permission given twice: " + id);
}

Input read_input(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw Failure{"cannot read " + file};
  Input input;
  Manifest* manifest = nullptr;
  Capability* capability = nullptr;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    auto words = words_of(line);
    if (words.empty()) continue;
    const std::string statement = words.front();
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const auto need_args = [&](std::size_t count) {
      if (args.size() != count) fail(file, number, statement + " takes " + std::to_string(count) + " value(s)");
    };
    if (statement == "manifest") {
      need_args(1);
      auto [it, fresh] = input.manifests.emplace(args[0], Manifest{});
      if (!fresh) fail(file, number, "manifest given twice: " + args[0]);
      it->second.line = number;
      manifest = &it->second;
      capability = nullptr;
    } else if (statement == "capability") {
      need_args(1);
      for (const auto& other : input.capabilities) {
        if (other.name == args[0]) fail(file, number, "capability given twice: " + args[0]);
      }
      input.capabilities.push_back(Capability{args[0], {}, {}, std::nullopt, false, {}});
      capability = &input.capabilities.back();
      manifest = nullptr;
    } else if (statement == "own-commands") {
      need_args(1);
      if (input.own_commands_given) fail(file, number, "own-commands given twice");
      if (args[0] != "checked" && args[0] != "unchecked") fail(file, number, "own-commands is checked or unchecked");
      input.own_commands_given = true;
      input.check_own_commands = args[0] == "checked";
    } else if (statement == "commands" || statement == "allow" || statement == "deny" || statement == "default") {
      if (manifest == nullptr) fail(file, number, statement + " outside a manifest");
      if (statement == "commands") {
        if (args.empty()) fail(file, number, "commands names no command");
        for (const auto& command : args) {
          if (!is_command_name(command)) fail(file, number, "not a command name: " + command);
          if (!manifest->commands.insert(command).second) fail(file, number, "command given twice: " + command);
          add_permission(file, number, *manifest, "allow-" + hyphenated(command), Permission{{command}, {}});
          add_permission(file, number, *manifest, "deny-" + hyphenated(command), Permission{{}, {command}});
        }
      } else if (statement == "default") {
        if (args.empty()) fail(file, number, "default names no member");
        for (const auto& member : args) {
          for (const auto& present : manifest->default_set) {
            if (present == member) fail(file, number, "default member given twice: " + member);
          }
          manifest->default_set.push_back(member);
        }
      } else {
        need_args(2);
        if (!is_command_name(args[1])) fail(file, number, "not a command name: " + args[1]);
        manifest->commands.insert(args[1]);
        Permission permission;
        (statement == "allow" ? permission.allowed : permission.denied).push_back(args[1]);
        add_permission(file, number, *manifest, args[0], std::move(permission));
      }
    } else if (statement == "windows" || statement == "webviews" || statement == "local" || statement == "remote" ||
               statement == "permissions") {
      if (capability == nullptr) fail(file, number, statement + " outside a capability");
      if (statement == "windows" || statement == "webviews") {
        if (args.empty()) fail(file, number, statement + " names no pattern");
        auto& list = statement == "windows" ? capability->windows : capability->webviews;
        list.insert(list.end(), args.begin(), args.end());
      } else if (statement == "permissions") {
        if (args.empty()) fail(file, number, "permissions names no permission");
        for (const auto& ref : args) capability->permissions.emplace_back(ref, number);
      } else {
        need_args(statement == "remote" ? 1 : 0);
        if (capability->origin_given) fail(file, number, "the capability's origin is given twice");
        capability->origin_given = true;
        if (statement == "remote") capability->remote_url = args[0];
      }
    } else {
      fail(file, number, "unknown statement: " + statement);
    }
  }
  if (!input.own_commands_given) fail(file, number, "own-commands is not given");
  for (const auto& c : input.capabilities) {
    if (!c.origin_given) fail(file, number, "capability " + c.name + " gives no origin (local or remote)");
    if (c.windows.empty() && c.webviews.empty()) fail(file, number, "capability " + c.name + " names no window");
  }
  return input;
}

// "core:window" -> "window"; a plugin manifest outside the core is its plugin.
std::string plugin_of(const std::string& manifest_key) {
  if (manifest_key.starts_with("core:")) return manifest_key.substr(5);
  return manifest_key;
}

std::pair<std::string, std::string> split_reference(const std::string& ref) {
  const auto colon = ref.rfind(':');
  if (colon == std::string::npos) return {"", ref};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

struct Grants {
  std::set<std::string> allowed;  // command keys
  std::set<std::string> denied;
};

void resolve(const Input& input, const std::string& file, int line, const std::string& manifest_key,
             const std::string& id, Grants& grants, int depth) {
  if (depth > 16) fail(file, line, "permission sets nest too deep at " + manifest_key + ":" + id);
  auto manifest = input.manifests.find(manifest_key);
  if (manifest == input.manifests.end()) fail(file, line, "no manifest " + manifest_key);
  if (id == "default") {
    for (const auto& member : manifest->second.default_set) {
      auto [key, member_id] = split_reference(member);
      resolve(input, file, line, key.empty() ? manifest_key : key, member_id, grants, depth + 1);
    }
    return;
  }
  auto permission = manifest->second.permissions.find(id);
  if (permission == manifest->second.permissions.end()) fail(file, line, "no permission " + manifest_key + ":" + id);
  const std::string plugin = plugin_of(manifest_key);
  for (const auto& command : permission->second.allowed) grants.allowed.insert("plugin:" + plugin + "|" + command);
  for (const auto& command : permission->second.denied) grants.denied.insert("plugin:" + plugin + "|" + command);
}

// Every default member must name something, whether or not a capability uses it.
void check_default_sets(const Input& input, const std::string& file) {
  for (const auto& [key, manifest] : input.manifests) {
    for (const auto& member : manifest.default_set) {
      auto [other, id] = split_reference(member);
      if (other.empty() && !manifest.permissions.contains(id)) {
        fail(file, manifest.line, "default set of " + key + " names no permission " + member);
      }
      if (!other.empty()) {
        Grants ignored;
        resolve(input, file, manifest.line, other, id, ignored, 0);
      }
    }
  }
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class Writer {
 public:
  // A named static array of texts; answers the name, or "{}" when empty.
  std::string texts(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    const std::string name = "kTexts" + std::to_string(count_++);
    out_ << "constexpr std::string_view " << name << "[] = {";
    for (std::size_t i = 0; i < items.size(); ++i) out_ << (i ? ", " : "") << quoted(items[i]);
    out_ << "};\n";
    return name;
  }

  std::ostringstream& out() { return out_; }
  std::string next_name(const char* prefix) { return prefix + std::to_string(count_++); }

 private:
  std::ostringstream out_;
  int count_ = 0;
};

std::string generate(const Input& input, const std::string& file) {
  check_default_sets(input, file);
  // Command key -> the capabilities that allow (deny) it, by index.
  std::map<std::string, std::vector<std::size_t>> allowed;
  std::map<std::string, std::vector<std::size_t>> denied;
  for (std::size_t c = 0; c < input.capabilities.size(); ++c) {
    Grants grants;
    for (const auto& [ref, line] : input.capabilities[c].permissions) {
      auto [key, id] = split_reference(ref);
      if (key.empty()) fail(file, line, "a capability names permissions as KEY:ID, not " + ref);
      resolve(input, file, line, key, id, grants, 0);
    }
    for (const auto& key : grants.allowed) allowed[key].push_back(c);
    for (const auto& key : grants.denied) denied[key].push_back(c);
  }

  Writer w;
  auto& out = w.out();
  out << "// Generated by korvelin-permission-gen from permissions.txt; do not edit.\n\n"
         "#include \"config/permission_tables.h\"\n\n"
         "namespace korvelin {\nnamespace {\n\n";

  std::vector<std::string> manifest_rows;
  for (const auto& [key, manifest] : input.manifests) {
    std::vector<std::string> permission_rows;
    for (const auto& [id, permission] : manifest.permissions) {
      const std::string allow = w.texts(permission.allowed);
      const std::string deny = w.texts(permission.denied);
      permission_rows.push_back("{" + quoted(id) + ", " + allow + ", " + deny + ", std::nullopt}");
    }
    std::string permissions = "{}";
    if (!permission_rows.empty()) {
      permissions = w.next_name("kPermissions");
      out << "constexpr Permission " << permissions << "[] = {\n";
      for (const auto& row : permission_rows) out << "    " << row << ",\n";
      out << "};\n";
    }
    std::string default_set = "std::nullopt";
    if (!manifest.default_set.empty()) {
      default_set = "PermissionSet{\"default\", \"\", " + w.texts(manifest.default_set) + "}";
    }
    manifest_rows.push_back("{" + quoted(key) + ", " + default_set + ", " + permissions + ", {}, std::nullopt}");
  }
  out << "\nconstexpr PermissionManifest kManifests[] = {\n";
  for (const auto& row : manifest_rows) out << "    " << row << ",\n";
  out << "};\n\n";

  // One rule array per distinct list of capabilities.
  std::map<std::vector<std::size_t>, std::string> rule_arrays;
  const auto rules_for = [&](const std::vector<std::size_t>& caps) {
    auto it = rule_arrays.find(caps);
    if (it != rule_arrays.end()) return it->second;
    std::vector<std::string> rows;
    for (std::size_t c : caps) {
      const Capability& cap = input.capabilities[c];
      const std::string origin = cap.remote_url ? "{OriginKind::remote, " + quoted(*cap.remote_url) + "}"
                                                : std::string("{OriginKind::local, \"\"}");
      rows.push_back("{" + w.texts(cap.windows) + ", " + w.texts(cap.webviews) + ", std::nullopt, " + origin + "}");
    }
    const std::string name = w.next_name("kRules");
    out << "constexpr AccessRule " << name << "[] = {";
    for (std::size_t i = 0; i < rows.size(); ++i) out << (i ? ", " : "") << rows[i];
    out << "};  // capability";
    for (std::size_t c : caps) out << " " << input.capabilities[c].name;
    out << "\n";
    rule_arrays.emplace(caps, name);
    return name;
  };
  const auto table = [&](const char* name, const std::map<std::string, std::vector<std::size_t>>& keys) {
    if (keys.empty()) return std::string("{}");
    std::vector<std::string> rows;
    for (const auto& [key, caps] : keys) rows.push_back("{" + quoted(key) + ", " + rules_for(caps) + "}");
    out << "\nconstexpr CommandAccess " << name << "[] = {\n";
    for (const auto& row : rows) out << "    " << row << ",\n";
    out << "};  // " << rows.size() << " keys\n";
    return std::string(name);
  };
  const std::string allowed_table = table("kAllowed", allowed);
  const std::string denied_table = table("kDenied", denied);

  out << "\n}  // namespace\n\n"
         "const PermissionTables& compiled_permission_tables() {\n"
         "  static constexpr PermissionTables tables{kManifests, "
      << allowed_table << ", " << denied_table << ", {}, {}, " << (input.check_own_commands ? "true" : "false")
      << "};\n  return tables;\n}\n\n}  // namespace korvelin\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: korvelin-permission-gen <permissions.txt> <output.cpp>\n";
    return 2;
  }
  try {
    const std::string source = generate(read_input(argv[1]), argv[1]);
    const std::string target = argv[2];
    const std::string temporary = target + ".part";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << source;
      out.close();
      if (!out) throw Failure{"cannot write " + temporary};
    }
    if (std::rename(temporary.c_str(), target.c_str()) != 0) throw Failure{"cannot replace " + target};
  } catch (const Failure& failure) {
    std::cerr << "korvelin-permission-gen: " << failure.text << "\n";
    return 1;
  }
  return 0;
}
