#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/error.h"
#include "core/random.h"

extern char** environ;

namespace korvelin::platform {

FsResult<std::string> running_executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::unexpected(FsError::failed);
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

std::string user_temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  struct stat info {};
  if (folder && folder[0] == '/' && ::stat(folder, &info) == 0 && S_ISDIR(info.st_mode)) return folder;
  return P_tmpdir;
}

namespace {

constexpr std::size_t kUniqueLength = 6;
constexpr std::string_view kUniqueLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string join_folder(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A name made from `prefix`: the prefix, "-" and six letters or digits.
bool is_private_folder_name(std::string_view name, const std::string& prefix) {
  if (name.size() != prefix.size() + 1 + kUniqueLength || !name.starts_with(prefix) || name[prefix.size()] != '-') {
    return false;
  }
  return name.substr(prefix.size() + 1).find_first_not_of(kUniqueLetters) == std::string_view::npos;
}

FsResult<UniqueFd> open_listable_folder(const std::string& path) {
  const int fd = retry_on_interrupt([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return std::unexpected(FsError::failed);
  return UniqueFd(fd);
}

}  // namespace

FsResult<PrivateFolder> make_private_folder_at(const UniqueFd& parent, const std::string& parent_path,
                                               const std::string& name_prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint8_t random[kUniqueLength];
    if (!fill_random(random)) return std::unexpected(FsError::failed);
    std::string name = name_prefix + "-";
    for (uint8_t byte : random) name += kUniqueLetters[byte % kUniqueLetters.size()];
    if (::mkdirat(parent.get(), name.c_str(), S_IRWXU) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(FsError::failed);
    }
    const int fd = retry_on_interrupt(
        [&] { return ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    PrivateFolder folder{join_folder(parent_path, name), UniqueFd(fd)};
    // The mode exactly, whatever the umask; then the lock that keeps sweeps off.
    if (fd < 0 || ::fchmod(fd, S_IRWXU) != 0 || !try_lock_exclusive(folder.handle)) {
      if (fd >= 0) folder.handle.reset();
      ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
      return std::unexpected(FsError::failed);
    }
    return folder;
  }
  return std::unexpected(FsError::failed);
}

FsResult<PrivateFolder> make_private_folder(const std::string& name_prefix) {
  const std::string parent_path = user_temporary_folder();
  const UniqueFd parent = KORVELIN_TRY(open_listable_folder(parent_path));
  return make_private_folder_at(parent, parent_path, name_prefix);
}

int sweep_private_folders_at(const UniqueFd& parent, const std::string& name_prefix, std::chrono::seconds older_than,
                             int depth) {
  std::vector<std::string> candidates = folder_entry_names(parent.get());
  std::erase_if(candidates, [&](const std::string& name) { return !is_private_folder_name(name, name_prefix); });

  const std::time_t now = std::time(nullptr);
  int removed = 0;
  for (const auto& name : candidates) {
    struct stat info {};
    if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // A change time in the future (a clock set back) is not old.
    if (!(now - info.st_mtime > older_than.count())) continue;
    const int fd = retry_on_interrupt(
        [&] { return ::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) continue;
    UniqueFd folder(fd);
    // Locked: a run still uses it, however old it looks.
    if (!try_lock_exclusive(folder)) continue;
    if (remove_tree_at(parent.get(), name, depth)) ++removed;
  }
  return removed;
}

int sweep_private_folders(const std::string& name_prefix, std::chrono::seconds older_than) {
  auto parent = open_listable_folder(user_temporary_folder());
  if (!parent) return 0;
  return sweep_private_folders_at(*parent, name_prefix, older_than, 4);
}

namespace {

// The spawn of a program with standard input and output on /dev/null;
// `detached` puts it in a session of its own.
FsResult<pid_t> spawn_program(const std::string& path, const std::vector<std::string>& arguments,
                              const std::vector<std::string>* environment, bool detached) {
  std::vector<char*> envp;
  if (environment) {
    for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(FsError::failed);
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(FsError::failed);
  }
  const bool prepared = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                        (!detached || posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0);
  pid_t child = 0;
  const int spawned = prepared ? posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(),
                                              environment ? envp.data() : environ) : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(FsError::failed);
  return child;
}

// Waits for the program started after this process, which comes as its
// arguments (its path and this process's id), never inside the script's text.
constexpr const char* kStartWhenEndedScript =
    "parent=$1 program=$2\n"
    "waited=0\n"
    "while kill -0 \"$parent\" 2>/dev/null && [ \"$waited\" -lt 100 ]; do sleep 0.05; waited=$((waited + 1)); done\n"
    "exec \"$program\"\n";

}  // namespace

FsStatus spawn_detached(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>* environment) {
  KORVELIN_TRY(spawn_program(path, arguments, environment, true));
  return {};
}

FsResult<ProgramEnd> run_to_end(const std::string& path, const std::vector<std::string>& arguments) {
  const pid_t child = KORVELIN_TRY(spawn_program(path, arguments, nullptr, false));
  int status = 0;
  if (retry_on_interrupt([&] { return ::waitpid(child, &status, 0); }) != child) {
    return std::unexpected(FsError::failed);
  }
  if (WIFEXITED(status)) return ProgramEnd{true, WEXITSTATUS(status)};
  return ProgramEnd{false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

FsStatus start_when_this_process_ends(const std::string& program) {
  return spawn_detached("/bin/sh",
                        {"-c", kStartWhenEndedScript, "korvelin-restart", std::to_string(::getpid()), program});
}

namespace {

bool same_name_ignoring_case(std::string_view entry, std::string_view name) {
  const auto eq = entry.find('=');
  const std::string_view entry_name = entry.substr(0, eq);
  if (entry_name.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(entry_name[i]) != lower(name[i])) return false;
  }
  return true;
}

}  // namespace

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

std::vector<std::string> own_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) out.emplace_back(*entry);
  return out;
}

std::vector<std::string> environment_with(const std::vector<std::string>& environment, std::string_view name,
                                          std::string_view value) {
  std::vector<std::string> out;
  out.reserve(environment.size() + 1);
  for (const auto& entry : environment) {
    if (!same_name_ignoring_case(entry, name)) out.push_back(entry);
  }
  std::string added(name);
  added += '=';
  added += value;
  out.push_back(std::move(added));
  return out;
}

ProcessWait wait_for_process_exit(uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return ProcessWait::ended;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    if (errno == ESRCH || errno == EINVAL) return ProcessWait::ended;
    return ProcessWait::cannot_wait;
  }
  UniqueFd pidfd(static_cast<int>(fd));
  pollfd entry{pidfd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (rc > 0) return ProcessWait::ended;
    if (rc == 0) return ProcessWait::still_running;
    if (errno != EINTR) return ProcessWait::still_running;
  }
}

}  // namespace korvelin::platform
