#include "platform/process_wait.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_system.h"

extern char** environ;

namespace korvelin::platform {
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
