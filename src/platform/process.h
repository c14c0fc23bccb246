#pragma once

// Processes: the running executable's path, fresh private folders and the
// sweep of those a killed run left, a detached child process with the
// launcher's environment or one given, a program run to its end, and waiting
// for another process to end.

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
  UniqueFd handle;  // open for reading, holding an exclusive lock while it lives
};

// The user's temporary folder: TMPDIR when it is an absolute path naming a
// folder, else the platform's default (/tmp).
std::string user_temporary_folder();

// A new folder `name_prefix`-XXXXXX inside `parent` (at `parent_path`) that
// only the owner may enter (mode 0700), with a name nobody could have
// prepared. It stays locked while the handle lives, so that no sweep takes
// it from under its user, however long the use lasts.
FsResult<PrivateFolder> make_private_folder_at(const UniqueFd& parent, const std::string& parent_path,
                                               const std::string& name_prefix);
// The same in the user's temporary folder.
FsResult<PrivateFolder> make_private_folder(const std::string& name_prefix);

// Removes what runs ended before their time left behind: the folders
// `name_prefix`-XXXXXX in `parent` that belong to this user, are not locked
// and were last changed more than `older_than` ago, with everything in them
// up to `depth` levels down. A link, another user's folder or any other name
// is left alone, and so is a folder too young to be sure that no run still
// uses it. Answers how many folders were removed.
int sweep_private_folders_at(const UniqueFd& parent, const std::string& name_prefix, std::chrono::seconds older_than,
                             int depth);
// The same in the user's temporary folder, for folders that hold a file or two.
int sweep_private_folders(const std::string& name_prefix, std::chrono::seconds older_than);

// Starts `path` with `arguments` (argv[1..]) in a session of its own, with the
// launcher's environment, standard input and output on /dev/null and standard
// error inherited; does not wait for it. Fails when it could not be started
// (the program could not be executed included).
// With `environment` ("NAME=value" entries) the child gets that environment
// instead of the launcher's.
FsStatus spawn_detached(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>* environment = nullptr);

// How a program that was waited for ended.
struct ProgramEnd {
  bool exited = false;  // it called exit; otherwise a signal ended it
  int code = 0;         // its exit code, or the signal's number
  bool succeeded() const { return exited && code == 0; }
};

// Runs `path` with `arguments` in this process's group (ending this process's
// group ends it too), with the launcher's environment, standard input and
// output on /dev/null and standard error inherited, and waits for its end.
// Fails when it could not be started.
FsResult<ProgramEnd> run_to_end(const std::string& path, const std::vector<std::string>& arguments);

// Starts `program` (no arguments, the launcher's environment), detached, once
// this process has ended, or after at most about 5 seconds of waiting for
// that.
FsStatus start_when_this_process_ends(const std::string& program);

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
