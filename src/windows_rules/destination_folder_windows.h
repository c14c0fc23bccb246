#pragma once

// The destination folder rules of Windows, kept as pure text work so that
// they are built and tested on every platform; this platform's launcher uses
// the POSIX rules (security/destination_folder.h).

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

// The environment values that protect folders on Windows; an unset variable
// protects nothing. Values are UTF-8 text; invalid sequences are replaced.
struct WindowsProtectedRoots {
  std::optional<std::string> windir;               // WINDIR
  std::optional<std::string> program_files;        // ProgramFiles
  std::optional<std::string> program_files_x86;    // ProgramFiles(x86)
  std::optional<std::string> program_data;         // ProgramData
  std::optional<std::string> user_profile;         // USERPROFILE
};

// The Windows folder rules: a drive-letter path with "\" separators and no
// trailing "\", each component a legal Windows name, nothing inside the
// Windows or program folders and not the user profile itself. Answers the
// normalised path or invalid_destination. Pure text work.
Result<std::string> validate_destination_folder_windows(std::string_view path, const WindowsProtectedRoots& roots);

}  // namespace korvelin
