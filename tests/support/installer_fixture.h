#pragma once

// Real installers for the tests that update a launcher with real processes:
// a self-extracting installer (CPack STGZ) of a tree that holds a launcher
// stand-in and a file naming the version, and a way to run programs and
// collect their exit codes.

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvelin::testing {

// Runs a program with the test's environment plus `extra_environment`
// ("NAME=value", replacing entries of the same name), standard input and
// output on /dev/null, and answers its exit code (-1 when it did not exit).
int run_and_wait(const std::vector<std::string>& command, const std::vector<std::string>& extra_environment = {});

// The same without waiting: answers the process id (-1 when it could not be
// started). With `own_group` the program leads a process group of its own,
// which it and everything it starts share until one of them leaves it.
pid_t start_program(const std::vector<std::string>& command, const std::vector<std::string>& extra_environment = {},
                    bool own_group = false);

// Every entry below `root`: files with their content, folders and links
// marked as such; nothing is followed through a link.
std::map<std::string, std::string> tree_of(const std::string& root);

// The paths in which two trees of `tree_of` differ, a few of them named;
// empty when they are the same.
std::string tree_difference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder);

// Exit codes of the orphans this process adopts (it must be a child
// subreaper: the installer a launcher started, the helper), collected until
// none is left; bounded so that a stuck child fails the test instead of
// hanging it.
std::vector<int> reap_adopted_children();

// Builds, with `cpack`, the installer "out/installer-<version>.sh" in `dir`
// of the tree "tree-<version>" holding `launcher` (without its debugging
// sections, which only make the installer slow) as bin/korvelin-launcher and
// the version in share/korvelin-launcher/version.txt; answers its path. The
// tree also names `dir`, so no two test processes build the same installer.
std::string make_installer(const TempDir& dir, const std::string& version, const std::string& launcher,
                           const std::string& cpack);

// Installs `installer` into `dir`/`prefix_name` and answers the prefix.
std::string install_into(const TempDir& dir, const std::string& installer, const std::string& prefix_name);

// The version text the prefix holds.
std::string installed_version(const TempDir& dir, const std::string& prefix_name);

// The private folders that launchers make in the user's temporary folder for
// the installer they start, whichever process made them.
std::set<std::string> installer_folders();

// Of the installer folders not in `before`, those whose installer is
// `package`: tests running beside this one start installers of their own.
std::vector<std::string> installer_folders_holding(const std::set<std::string>& before, const std::string& package);

}  // namespace korvelin::testing
