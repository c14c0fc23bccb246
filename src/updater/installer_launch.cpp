#include "updater/installer_launch.h"

namespace korvelin {

std::vector<std::string> quiet_installer_arguments(const std::string& prefix) {
  return {"--prefix=" + prefix, "--skip-license", "--exclude-subdir"};
}

TextResult<std::string> install_prefix_of(const std::string& executable_path) {
  const std::size_t name_start = executable_path.rfind('/');
  if (executable_path.empty() || executable_path[0] != '/' || name_start == std::string::npos || name_start == 0) {
    return fail_text("the executable path is not absolute");
  }
  const std::string folder = executable_path.substr(0, name_start);
  const std::size_t bin_start = folder.rfind('/');
  if (folder.substr(bin_start + 1) != "bin") return fail_text("the launcher is not installed in a bin folder");
  const std::string prefix = folder.substr(0, bin_start);
  return prefix.empty() ? std::string("/") : prefix;
}

}  // namespace korvelin
