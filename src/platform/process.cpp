#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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
  if (folder && folder[0] == '/') return folder;
  return P_tmpdir;
}

namespace {

constexpr std::string_view kUniqueSuffix = "XXXXXX";

std::string join_folder(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// A name mkdtemp made from `prefix`: the prefix, "-" and six letters or digits.
bool is_private_folder_name(std::string_view name, const std::string& prefix) {
  if (name.size() != prefix.size() + 1 + kUniqueSuffix.size() || !name.starts_with(prefix) ||
      name[prefix.size()] != '-') {
    return false;
  }
  for (char c : name.substr(prefix.size() + 1)) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Removes everything inside `folder` without following a link; folders
// nested deeper than `depth` are left (ours hold one file).
bool remove_contents(int folder, int depth) {
  const std::vector<std::string> names = folder_entry_names(folder);
  bool all = true;
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int inner = depth > 0 ? ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      if (inner < 0) {
        all = false;
        continue;
      }
      all = remove_contents(inner, depth - 1) && all;
      ::close(inner);
      all = ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && all;
    } else {
      all = ::unlinkat(folder, name.c_str(), 0) == 0 && all;
    }
  }
  return all;
}

}  // namespace

int sweep_private_folders(const std::string& name_prefix, std::chrono::seconds older_than) {
  const int parent = ::open(user_temporary_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return 0;
  UniqueFd parent_fd(parent);
  std::vector<std::string> candidates = folder_entry_names(parent);
  std::erase_if(candidates, [&](const std::string& name) { return !is_private_folder_name(name, name_prefix); });

  const std::time_t now = std::time(nullptr);
  int removed = 0;
  for (const auto& name : candidates) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (now - info.st_mtime <= older_than.count()) continue;
    const int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    UniqueFd folder_fd(folder);
    if (remove_contents(folder, 4) && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

FsResult<PrivateFolder> make_private_folder(const std::string& name_prefix) {
  std::string name = join_folder(user_temporary_folder(), name_prefix + "-" + std::string(kUniqueSuffix));
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(FsError::failed);
  const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FsError::failed);
  return PrivateFolder{std::move(name), UniqueFd(fd)};
}

FsStatus make_owner_executable(const UniqueFd& file) {
  if (::fchmod(file.get(), S_IRWXU) != 0) return std::unexpected(FsError::failed);
  return {};
}

FsStatus spawn_detached(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>* environment) {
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
                        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;
  pid_t child = 0;
  const int spawned = prepared ? posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(),
                                              environment ? envp.data() : environ) : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(FsError::failed);
  return {};
}

namespace {

// The shell that runs a private executable: the folder, the file's name,
// this process's id and the program to start afterwards (empty for none)
// come as its arguments, never inside the script's text.
constexpr const char* kRunAndRemoveScript =
    "folder=$1 file=$2 parent=$3 then_start=$4\n"
    "shift 4\n"
    "\"$folder/$file\" \"$@\"\n"
    "status=$?\n"
    "rm -rf -- \"$folder\"\n"
    "if [ \"$status\" -ne 0 ] || [ -z \"$then_start\" ]; then exit \"$status\"; fi\n"
    "waited=0\n"
    "while kill -0 \"$parent\" 2>/dev/null && [ \"$waited\" -lt 100 ]; do sleep 0.05; waited=$((waited + 1)); done\n"
    "exec \"$then_start\"\n";

void remove_private_folder(const PrivateFolder& folder, const std::string& file_name) {
  remove_file_at(folder.handle, file_name);
  ::rmdir(folder.path.c_str());
}

}  // namespace

FsStatus run_private_executable(std::span<const uint8_t> bytes, const std::string& folder_prefix,
                                const std::string& file_name, const std::vector<std::string>& arguments,
                                const std::string* then_start) {
  auto folder = make_private_folder(folder_prefix);
  if (!folder) return std::unexpected(folder.error());
  auto file = create_new_file_at(folder->handle, file_name);
  if (!file) {
    ::rmdir(folder->path.c_str());
    return std::unexpected(file.error());
  }
  auto written = write_all(*file, bytes);
  if (written) written = make_owner_executable(*file);
  if (written) written = sync_file(*file);
  if (written) written = close_file(*file);
  if (written) {
    std::vector<std::string> shell_arguments = {"-c", kRunAndRemoveScript, folder_prefix, folder->path, file_name,
                                                std::to_string(::getpid()), then_start ? *then_start : std::string()};
    shell_arguments.insert(shell_arguments.end(), arguments.begin(), arguments.end());
    written = spawn_detached("/bin/sh", shell_arguments);
  }
  if (!written) remove_private_folder(*folder, file_name);
  return written;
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
