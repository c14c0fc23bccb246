#include "app/updater_host.h"

#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "core/error.h"
#include "platform/process.h"
#include "platform/staged_install.h"
#include "updater/installer_launch.h"

namespace korvelin {

namespace {

// The running launcher's executable and the prefix it is installed in.
struct RunningInstall {
  std::string executable;
  std::string prefix;
};

TextResult<RunningInstall> running_install() {
  auto executable = platform::running_executable_path();
  if (!executable) return fail_text("the running executable's path is unavailable");
  std::string prefix = KORVELIN_TRY(install_prefix_of(*executable));
  return RunningInstall{std::move(*executable), std::move(prefix)};
}

}  // namespace

UpdaterHost launcher_updater_host(OrderedJson settings, HttpWiring wiring) {
  UpdaterHost host;
  host.settings = std::move(settings);
  host.current_version = std::string(version_text());
  host.wiring = std::move(wiring);
  host.install_prefix = []() -> TextResult<std::string> { return KORVELIN_TRY(running_install()).prefix; };
  host.run_installer = [](std::span<const uint8_t> installer, const std::string& prefix,
                          AfterInstall after) -> TextResult<void> {
    // Read before the switch: afterwards this process runs from the old tree.
    auto executable = platform::running_executable_path();
    if (!executable) return fail_text("the running executable's path is unavailable");
    const std::string program = executable->substr(executable->rfind('/') + 1);
    platform::StagedInstall how;
    how.install_folder = prefix;
    how.required_file = "bin/" + program;
    how.installer_folder_prefix = kInstallerFolderPrefix;
    how.installer_file_name = kInstallerFileName;
    how.installer_arguments = quiet_installer_arguments;
    KORVELIN_TRY(platform::install_staged(installer, how));
    // The launcher that starts again is the one now installed at the same
    // path. Should it not start, the install is still done.
    if (after == AfterInstall::start_launcher) (void)platform::start_when_this_process_ends(*executable);
    return {};
  };
  host.end_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  return host;
}

void sweep_update_leftovers() {
  platform::sweep_private_folders(kInstallerFolderPrefix, kStaleInstallerFolderAge);
  if (auto install = running_install()) platform::sweep_install_leftovers(install->prefix, kStaleInstallerFolderAge);
}

}  // namespace korvelin
