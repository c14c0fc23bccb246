#pragma once

// Processes and private files for starting an installer: the running
// executable's path, a fresh private folder, and a detached child process.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace korvelin::platform {

// The absolute path of the running executable.
FsResult<std::string> running_executable_path();

struct PrivateFolder {
  std::string path;
  UniqueFd handle;
};

// A new folder under /tmp that only the owner may enter (mode 0700), with a
// name nobody could have prepared.
FsResult<PrivateFolder> make_private_folder(const std::string& name_prefix);

// Owner may read, write and run the file; nobody else may touch it.
FsStatus make_owner_executable(const UniqueFd& file);

// Starts `path` with `arguments` (argv[1..]) in a session of its own, with the
// launcher's environment, standard input and output on /dev/null and standard
// error inherited; does not wait for it. Fails when it could not be started
// (the program could not be executed included).
FsStatus spawn_detached(const std::string& path, const std::vector<std::string>& arguments);

// Writes `bytes` as a new file `file_name` (owner only, made executable) in a
// fresh private folder named after `folder_prefix`, and starts it detached
// with `arguments`. The file stays behind for the program to read itself.
FsStatus run_private_executable(std::span<const uint8_t> bytes, const std::string& folder_prefix,
                                const std::string& file_name, const std::vector<std::string>& arguments);

}  // namespace korvelin::platform
