#include "updater/installer_launch.h"

#include "platform/file_system.h"
#include "platform/process.h"

namespace korvelin {
namespace {

std::unexpected<std::string> refuse(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::vector<std::string> quiet_installer_arguments(const std::string& prefix) {
  return {"--prefix=" + prefix, "--skip-license", "--exclude-subdir"};
}

UpdaterResult<std::string> install_prefix_of(const std::string& executable_path) {
  const std::size_t name_start = executable_path.rfind('/');
  if (executable_path.empty() || executable_path[0] != '/' || name_start == std::string::npos || name_start == 0) {
    return refuse("the executable path is not absolute");
  }
  const std::string folder = executable_path.substr(0, name_start);
  const std::size_t bin_start = folder.rfind('/');
  if (folder.substr(bin_start + 1) != "bin") return refuse("the launcher is not installed in a bin folder");
  const std::string prefix = folder.substr(0, bin_start);
  return prefix.empty() ? std::string("/") : prefix;
}

UpdaterResult<std::string> launcher_install_prefix() {
  auto executable = platform::running_executable_path();
  if (!executable) return refuse("the running executable's path is unavailable");
  return install_prefix_of(*executable);
}

UpdaterResult<void> start_quiet_installer(std::span<const uint8_t> package, const std::string& prefix) {
  auto folder = platform::make_private_folder("korvelin-update");
  if (!folder) return refuse("no private folder for the installer");
  auto file = platform::create_new_file_at(folder->handle, kInstallerFileName);
  if (!file) return refuse("the installer file could not be created");
  if (!platform::write_all(*file, package) || !platform::make_owner_executable(*file) || !platform::sync_file(*file) ||
      !platform::close_file(*file)) {
    platform::remove_file_at(folder->handle, kInstallerFileName);
    return refuse("the installer file could not be written");
  }
  const std::string path = folder->path + "/" + kInstallerFileName;
  if (!platform::spawn_detached(path, quiet_installer_arguments(prefix))) {
    platform::remove_file_at(folder->handle, kInstallerFileName);
    return refuse("the installer could not be started");
  }
  return {};
}

}  // namespace korvelin
