#pragma once

#include <string>

namespace korvelin::platform {

// True when the file system reports metadata for the path, following links.
// Any failure to ask (missing, access denied, unusable path) answers false.
bool path_has_metadata(const std::string& path);

// True when the path names a folder (following links).
bool is_existing_folder(const std::string& path);

enum class PathLookup { found, not_found, failed };

// Whether anything is at the path itself (a link counts as found). Only a
// missing entry or folder is not_found; a refused search or an I/O error is
// failed.
PathLookup look_up_path(const std::string& path);

enum class RemoveOutcome { removed, absent, failed };

// Removes the file at the path (a link there is removed, not followed).
RemoveOutcome remove_file(const std::string& path);

}  // namespace korvelin::platform
