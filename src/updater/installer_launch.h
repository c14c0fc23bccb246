#pragma once

// Starting a downloaded installer: the package is a self-extracting installer
// of the launcher that installs into a prefix without questions when it gets
// the quiet options.

#include <span>
#include <string>
#include <vector>

#include "updater/updater.h"

namespace korvelin {

inline constexpr const char* kInstallModeQuiet = "quiet";
inline constexpr const char* kInstallerFileName = "korvelin-launcher-installer.sh";

// "--prefix=<prefix>", "--skip-license", "--exclude-subdir".
std::vector<std::string> quiet_installer_arguments(const std::string& prefix);

// The prefix the running launcher is installed in: the folder above the
// "bin" folder that holds the executable. Fails for an executable elsewhere,
// so that an installer never unpacks into a folder that is not an install.
UpdaterResult<std::string> launcher_install_prefix();
// The same rule for one executable path.
UpdaterResult<std::string> install_prefix_of(const std::string& executable_path);

// Writes the package into a fresh private folder (a new file, owner only),
// makes it executable and starts it with the quiet options for `prefix`.
// Answers once the installer process has started; nothing waits for it.
UpdaterResult<void> start_quiet_installer(std::span<const uint8_t> package, const std::string& prefix);

}  // namespace korvelin
