#pragma once

#include <functional>
#include <string>

namespace korvelin::testing {

// Exit code of a child that could not set up its obstacle (no right to mount
// in this environment); the test skips then.
inline constexpr int kObstacleUnavailable = 77;

// Runs `body` in a forked child and answers its exit code, or -1 when it did
// not exit normally. Nothing the child does reaches this process.
int run_in_child(const std::function<int()>& body);

// The same, with the child in a mount namespace of its own, so that mounts
// made by `body` vanish with it; kObstacleUnavailable when that is refused.
int run_with_private_mounts(const std::function<int()>& body);

// run_with_private_mounts when `needs_mounts`, else run_in_child: the rows
// of a table of which only some put mounts in the way.
int run_in_child_mounting_if(bool needs_mounts, const std::function<int()>& body);

// Inside run_with_private_mounts: a tmpfs of `bytes` at `folder` (with
// mount flags such as MS_NOEXEC), and `folder` made read-only in place. Both
// answer false when the system refuses.
bool mount_small_tmpfs(const std::string& folder, unsigned long bytes, unsigned long flags = 0);
bool make_read_only(const std::string& folder);

}  // namespace korvelin::testing
