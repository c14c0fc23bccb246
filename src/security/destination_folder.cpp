/*
 * Checks a destination path as text and answers its normalised form, or the same error whichever
 * rule it breaks. validate_destination_folder adds the home folder from the environment to the
 * path and leaves the rules to validate_destination_folder_posix. Links are not followed here, so
 * prepare_destination_folder checks the resolved paths again.
 */
#include "security/destination_folder.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "core/utf8.h"
#include "security/folder_path_parts.h"

namespace korvelin {

namespace {

using namespace folder_path;

bool is_valid_posix_component(std::u32string_view component) {
  if (component.empty() || is_dot_name(component)) return false;
  for (char32_t c : component) {
    if (is_control(c)) return false;
  }
  return true;
}

std::unexpected<NativeError> refuse() { return std::unexpected(invalid_destination_error()); }

}  // namespace

bool is_inside_posix_system_folder(std::string_view path) {
  static constexpr auto kSystemFolders = std::to_array<std::string_view>(
      {"bin", "boot", "dev", "etc", "opt", "proc", "run", "sbin", "snap", "srv", "sys", "usr", "var"});
  if (!path.starts_with('/')) return false;
  std::string_view first = path.substr(1);
  // Only the whole first component counts: "/usr/x" gives "usr" and matches, "/users" does not.
  first = first.substr(0, first.find('/'));
  if (first.starts_with("lib")) return true;
  for (std::string_view folder : kSystemFolders) {
    if (first == folder) return true;
  }
  return false;
}

Result<std::string> validate_destination_folder_posix(std::string_view path, const PosixProtectedRoots& roots) {
  auto decoded = decode_utf8(path);
  if (!decoded || decoded->empty() || decoded->front() != U'/') return refuse();
  // Trimming comes before the split, since "/a/" would otherwise end in an empty component and be
  // refused. "/" and "///" leave nothing and are refused next.
  const std::u32string_view rest = trim_trailing(std::u32string_view(*decoded).substr(1), U'/');
  if (rest.empty()) return refuse();
  for (std::u32string_view component : split(rest, U'/')) {
    if (!is_valid_posix_component(component)) return refuse();
  }
  std::string result = "/" + encode_utf8(rest);
  if (is_inside_posix_system_folder(result)) return refuse();
  if (roots.home) {
    std::string_view home = *roots.home;
    while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
    // Both sides have lost their trailing slashes by now, so HOME="/home/u/" still matches
    // "/home/u".
    if (result == home) return refuse();
  }
  return result;
}

PosixProtectedRoots posix_protected_roots_from_environment() {
  PosixProtectedRoots roots;
  // An empty HOME counts as unset, which leaves the home rule out.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') roots.home = home;
  return roots;
}

Result<std::string> validate_destination_folder(std::string_view path) {
  return validate_destination_folder_posix(path, posix_protected_roots_from_environment());
}

}  // namespace korvelin
