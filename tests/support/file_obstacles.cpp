/*
 * Runs a test body in a forked child, optionally behind mounts that exist only there, and turns
 * the way the child ended into one number.
 */
#include "support/file_obstacles.h"

#include <cerrno>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvelin::testing {

int run_in_child(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Stays 1 when the body throws, so an exception ends as an exit code and does not unwind into
    // the child's copy of the test program.
    int code = 1;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_with_private_mounts(const std::function<int()>& body) {
  return run_in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return kObstacleUnavailable;
    // A new namespace can still share mount events with the parent's; marking the whole tree
    // private keeps the body's mounts from spreading back.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kObstacleUnavailable;
    return body();
  });
}

int run_in_child_mounting_if(bool needs_mounts, const std::function<int()>& body) {
  return needs_mounts ? run_with_private_mounts(body) : run_in_child(body);
}

bool mount_small_tmpfs(const std::string& folder, unsigned long bytes, unsigned long flags) {
  const std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

bool make_read_only(const std::string& folder) {
  // The folder is first bound onto itself, because the read-only remount needs a mount point to
  // act on.
  return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

}  // namespace korvelin::testing
