/*
 * Builds self-extracting installers with CPack, runs them and other programs as real processes,
 * and reads back what they left on disk. Programs start through start_program, which run_and_wait
 * follows with a wait for that one process; reap_adopted_children collects whatever else ends up
 * as a child of the test. The remaining functions turn folders into maps, lists and texts that
 * tests can compare.
 */
#include "support/installer_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "updater/installer_launch.h"

extern char** environ;

namespace korvelin::testing {

namespace fs = std::filesystem;

namespace {

// The test's environment plus `extra_environment`, replacing entries of the same name.
std::vector<std::string> environment_plus(const std::vector<std::string>& extra_environment) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // The name keeps its equals sign so that only whole names match: for "PATH=/bin" it is
    // "PATH=", which an extra "PATH=/x" replaces and an extra "PATHS=/x" does not.
    const auto name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const auto& extra : extra_environment) replaced = replaced || extra.starts_with(name);
    if (!replaced) environment.emplace_back(text);
  }
  environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
  return environment;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& command, const std::vector<std::string>& extra_environment,
                    bool own_group) {
  std::vector<std::string> environment = environment_plus(extra_environment);
  std::vector<char*> envp;
  // The pointers lead into the strings of `environment`, which must therefore stay unchanged and
  // alive until the spawn. Both arrays end with a null pointer, as posix_spawn expects.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error is left as it is, so a program's complaints still show in the test's output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 asks for a group whose id is the new process's own id, so the returned pid can also
    // be used to signal the whole group.
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = 0;
  // The first part of the command is taken as a path, with no search through PATH, so callers must
  // pass a path and a command that is not empty.
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int run_and_wait(const std::vector<std::string>& command, const std::vector<std::string>& extra_environment) {
  const pid_t pid = start_program(command, extra_environment);
  if (pid < 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::map<std::string, std::string> tree_of(const std::string& root) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  // Errors go into `error` instead of being thrown: a root that cannot be opened gives an empty
  // map, and an error on the way ends the walk with what was gathered so far.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Links are asked about first because is_directory follows them: a link to a folder would
    // otherwise be recorded as a folder.
    if (it->is_symlink()) {
      tree[relative] = "<link>";
    } else if (it->is_directory()) {
      tree[relative] = "<folder>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

std::string tree_difference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
  std::vector<std::string> differing;
  for (const auto& [path, content] : a) {
    auto other = b.find(path);
    if (other == b.end() || other->second != content) differing.push_back(path);
  }
  // Content was compared in the first pass, so this one adds just the paths missing from `a`, and
  // no path is listed twice.
  for (const auto& [path, content] : b) {
    if (!a.contains(path)) differing.push_back(path);
  }
  std::string text;
  // With seven differing paths, the first five are named and the text ends in "and 2 more".
  for (std::size_t i = 0; i < differing.size() && i < 5; ++i) text += (i == 0 ? "" : ", ") + differing[i];
  if (differing.size() > 5) text += " and " + std::to_string(differing.size() - 5) + " more";
  return text;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Waits for any child, so a process from start_program that is still running is collected here
// too, and a later waitpid for it would fail. Codes come in the order the children are reaped,
// with -1 for one ended by a signal. When the time runs out, children still running have no entry.
std::vector<int> reap_adopted_children() {
  std::vector<int> codes;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;  // no child left
    if (pid == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return codes;
}

std::string make_installer(const TempDir& dir, const std::string& version, const std::string& launcher,
                           const std::string& cpack) {
  const std::string tree = dir.join("tree-" + version);
  fs::create_directories(tree + "/bin");
  fs::create_directories(tree + "/share/korvelin-launcher");
  fs::remove(tree + "/bin/korvelin-launcher");
  // A failed step is recorded as a test failure but does not stop the function, so a path comes
  // back even when no installer was made.
  EXPECT_EQ(run_and_wait({"/usr/bin/strip", "--strip-debug", "-o", tree + "/bin/korvelin-launcher", launcher}), 0);
  dir.write("tree-" + version + "/share/korvelin-launcher/version.txt", version);
  dir.write("tree-" + version + "/share/korvelin-launcher/made-in.txt", dir.path());
  const std::string config = dir.join("cpack-" + version + ".cmake");
  // The tree is packed at the archive's root with no top-level folder, so its paths start at bin/
  // and share/. The package file name decides the path answered below: version 2.0 gives
  // out/installer-2.0.sh.
  dir.write("cpack-" + version + ".cmake",
            "set(CPACK_GENERATOR STGZ)\n"
            "set(CPACK_PACKAGE_NAME korvelin-launcher)\n"
            "set(CPACK_PACKAGE_DESCRIPTION \"Korvelin protected content launcher\")\n"
            "set(CPACK_PACKAGE_VERSION " + version + ")\n"
            "set(CPACK_PACKAGE_FILE_NAME installer-" + version + ")\n"
            "set(CPACK_INSTALLED_DIRECTORIES \"" + tree + ";.\")\n"
            "set(CPACK_PACKAGE_DIRECTORY \"" + dir.join("out") + "\")\n"
            "set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)\n");
  EXPECT_EQ(run_and_wait({cpack, "--config", config}), 0);
  return dir.join("out/installer-" + version + ".sh");
}

std::string install_into(const TempDir& dir, const std::string& installer, const std::string& prefix_name) {
  const std::string prefix = dir.join(prefix_name);
  fs::create_directories(prefix);
  // The installer has no terminal to ask on, as its input is /dev/null: the options answer its
  // questions about the licence and the subfolder beforehand. Without a subfolder, files land
  // directly under the prefix, where installed_version looks.
  EXPECT_EQ(run_and_wait({installer, "--prefix=" + prefix, "--skip-license", "--exclude-subdir"}), 0);
  return prefix;
}

std::string installed_version(const TempDir& dir, const std::string& prefix_name) {
  return dir.read(prefix_name + "/share/korvelin-launcher/version.txt");
}

std::set<std::string> installer_folders() {
  const std::string prefix = std::string(kInstallerFolderPrefix) + "-";
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(platform::user_temporary_folder())) {
    if (entry.path().filename().string().starts_with(prefix)) found.insert(entry.path().string());
  }
  return found;
}

std::vector<std::string> installer_folders_holding(const std::set<std::string>& before, const std::string& package) {
  std::vector<std::string> found;
  for (const auto& folder : installer_folders()) {
    if (before.contains(folder)) continue;
    std::ifstream in(folder + "/" + kInstallerFileName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Comparing the whole content tells this test's installer from others started meanwhile. A
    // folder whose installer cannot be opened, perhaps because it is already gone, is left out.
    if (in && text.str() == package) found.push_back(folder);
  }
  return found;
}

}  // namespace korvelin::testing
