#pragma once

// Processes: the running executable's path, a fresh private folder in the
// user's temporary folder, a detached child process with the launcher's
// environment or one given, and waiting for another process to end.

#include <cstdint>
#include <span>
#include <chrono>
#include <string_view>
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

// The user's temporary folder: TMPDIR when it is an absolute path, else the
// platform's default (/tmp).
std::string user_temporary_folder();

// A new folder `name_prefix`-XXXXXX in the user's temporary folder that only
// the owner may enter (mode 0700), with a name nobody could have prepared.
FsResult<PrivateFolder> make_private_folder(const std::string& name_prefix);

// Removes what runs ended before their time left behind: the folders
// `name_prefix`-XXXXXX in the user's temporary folder that belong to this
// user and were last changed more than `older_than` ago, with everything in
// them. A link, another user's folder or any other name is left alone, and
// so is a folder too young to be sure that no run still uses it. Answers how
// many folders were removed.
int sweep_private_folders(const std::string& name_prefix, std::chrono::seconds older_than);

// Owner may read, write and run the file; nobody else may touch it.
FsStatus make_owner_executable(const UniqueFd& file);

// Starts `path` with `arguments` (argv[1..]) in a session of its own, with the
// launcher's environment, standard input and output on /dev/null and standard
// error inherited; does not wait for it. Fails when it could not be started
// (the program could not be executed included).
// With `environment` ("NAME=value" entries) the child gets that environment
// instead of the launcher's.
FsStatus spawn_detached(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>* environment = nullptr);

// Writes `bytes` as a new file `file_name` (owner only, made executable) in a
// fresh private folder named after `folder_prefix`, and starts, detached, a
// shell that runs it with `arguments` (the program reads its own file) and
// removes the folder when the program has ended, whatever its outcome. With
// `then_start`, a program that succeeded is followed by `then_start` (no
// arguments, the launcher's environment) once this process has ended, or
// after at most about 5 seconds of waiting for that.
FsStatus run_private_executable(std::span<const uint8_t> bytes, const std::string& folder_prefix,
                                const std::string& file_name, const std::vector<std::string>& arguments,
                                const std::string* then_start = nullptr);

// This process's id.
uint32_t current_process_id();

// The environment a child receives: `environment` ("NAME=value" entries)
// with `name` set to `value`; an entry of the same name, compared without
// regard to letter case, is replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& environment, std::string_view name,
                                          std::string_view value);

// This process's own environment as "NAME=value" entries.
std::vector<std::string> own_environment();

enum class ProcessWait {
  ended,         // the process ended, or no such process exists
  cannot_wait,   // the process could not be opened for waiting
  still_running,  // it did not end within the limit, or the wait failed
};

// Waits up to `limit` for the process `pid` to end. Process id 0 names no
// process and counts as ended.
ProcessWait wait_for_process_exit(uint32_t pid, std::chrono::milliseconds limit);

}  // namespace korvelin::platform
