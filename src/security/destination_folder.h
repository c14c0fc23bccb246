#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "security/file_errors.h"

namespace korvelin {

// The folders that protect a POSIX system beyond its fixed system folders.
struct PosixProtectedRoots {
  std::optional<std::string> home;  // the home folder itself (its subfolders are allowed)
};

// The POSIX folder rules: an absolute, valid UTF-8 path other than "/", no
// empty, "." or ".." components and no control characters, outside the
// system folders and not the home folder itself. Trailing "/" are removed.
// Pure text work.
Result<std::string> validate_destination_folder_posix(std::string_view path, const PosixProtectedRoots& roots);

// The folder rules of this platform, with the protected roots read from the
// environment. Touches no file.
Result<std::string> validate_destination_folder(std::string_view path);

// The protected roots of this platform as the environment gives them.
PosixProtectedRoots posix_protected_roots_from_environment();

// True when an absolute, normalised POSIX path is one of the system folders
// (/bin, /boot, /dev, /etc, /lib*, /opt, /proc, /run, /sbin, /snap, /srv, /sys,
// /usr, /var) or inside one.
bool is_inside_posix_system_folder(std::string_view path);

}  // namespace korvelin
