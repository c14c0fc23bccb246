#include "app/updater_host.h"

#include <cstdio>
#include <cstdlib>

#include "config/app_config.h"
#include "platform/process.h"
#include "updater/installer_launch.h"

namespace korvelin {

UpdaterHost launcher_updater_host(OrderedJson settings, HttpWiring wiring) {
  UpdaterHost host;
  host.settings = std::move(settings);
  host.current_version = std::string(version_text());
  host.wiring = std::move(wiring);
  host.install_prefix = []() -> UpdaterResult<std::string> {
    auto executable = platform::running_executable_path();
    if (!executable) return std::unexpected(std::string("the running executable's path is unavailable"));
    return install_prefix_of(*executable);
  };
  host.run_installer = [](std::span<const uint8_t> installer, const std::vector<std::string>& arguments,
                          AfterInstall after) -> UpdaterResult<void> {
    // The launcher that starts again is this executable as now installed.
    std::optional<std::string> relaunch;
    if (after == AfterInstall::start_launcher) {
      auto executable = platform::running_executable_path();
      if (!executable) return std::unexpected(std::string("the running executable's path is unavailable"));
      relaunch = std::move(*executable);
    }
    if (!platform::run_private_executable(installer, kInstallerFolderPrefix, kInstallerFileName, arguments,
                                          relaunch ? &*relaunch : nullptr)) {
      return std::unexpected(std::string("the installer could not be written or started"));
    }
    return {};
  };
  host.end_process = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  return host;
}

}  // namespace korvelin
