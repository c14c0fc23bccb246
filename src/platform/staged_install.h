#pragma once

// Replacing an installed program's folder by a new release in one step.
//
// The release's installer (a shell script) is written into a private folder
// in the user's temporary folder and run by the shell, so a temporary folder
// mounted noexec does not stop it. Its prefix is a fresh private folder
// beside the install, in the same parent and so on the same file system,
// named after the install: ".<install name>.update-XXXXXX". Once the
// installer has ended well, the new tree holds the program and every folder
// of the old one, and its files and folders are on the disk, that folder and
// the install trade places in one atomic step (renameat2 with
// RENAME_EXCHANGE). The old release, now under the staging name, is removed.
// At every instant the install's path names the old release whole or the new
// one whole; a kill leaves at most a staging or an old folder, which the
// sweep below removes once no run can still be using it.
//
// Windows has no exchange of two folders. Its layer would move the install
// aside under the old name and the staging folder into its place (two
// MoveFileExW calls, each atomic), and a start that found no install but an
// old folder would move that one back before anything else.

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace korvelin::platform {

struct StagedInstall {
  std::string install_folder;  // absolute, neither "/" nor reached through a link
  // A regular file the new tree must hold, relative to its top ("bin/x"):
  // an installer that ends well but installed nothing replaces nothing.
  std::string required_file;
  std::string installer_folder_prefix;  // of its private folder in the user's temporary folder
  std::string installer_file_name;
  // The installer's arguments for the prefix it installs into.
  std::function<std::vector<std::string>(const std::string& prefix)> installer_arguments;
  std::string shell = "/bin/sh";
};

// Runs the installer into a staging folder and switches it in. Answers once
// the new release is the install, or says which step failed: the install is
// then exactly as it was, and neither the staging folder nor the installer's
// folder is left behind.
TextResult<void> install_staged(std::span<const uint8_t> installer, const StagedInstall& how);

// Removes the staging and old folders of this install (never of another
// install beside it) that an interrupted install left: those of this user,
// not locked by a running install, not a link, last changed more than
// `older_than` ago. Answers how many went.
int sweep_install_leftovers(const std::string& install_folder, std::chrono::seconds older_than);

}  // namespace korvelin::platform
