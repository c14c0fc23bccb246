#pragma once

// Starting a downloaded installer: the package is a self-extracting installer
// of the launcher that installs into a prefix without questions when it gets
// the quiet options.

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "updater/updater.h"

namespace korvelin {

inline constexpr const char* kInstallModeQuiet = "quiet";
inline constexpr const char* kInstallerFolderPrefix = "korvelin-update";
inline constexpr const char* kInstallerFileName = "korvelin-launcher-installer.sh";
// An installer's folder, and the staging folder beside the install, are
// removed when the install ends; one this old is what a run that was killed
// left behind (an install takes seconds to minutes).
inline constexpr std::chrono::seconds kStaleInstallerFolderAge{3600};

// "--prefix=<prefix>", "--skip-license", "--exclude-subdir".
std::vector<std::string> quiet_installer_arguments(const std::string& prefix);

// The prefix a launcher executable is installed in: the folder above the
// "bin" folder that holds it. Fails for an executable elsewhere, so that an
// installer never unpacks into a folder that is not an install.
TextResult<std::string> install_prefix_of(const std::string& executable_path);

}  // namespace korvelin
