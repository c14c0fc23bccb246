#pragma once

// Helper mode: a hidden copy of the launcher, started by a closing launcher
// that found a release it had not downloaded. It waits for that launcher to
// end, asks the release endpoint again, and installs the release only when
// the same version is still offered. Its only report is its exit code.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/process.h"
#include "shell/shell.h"
#include "updater/updater_app.h"

namespace korvelin {

inline constexpr std::chrono::milliseconds kHelperParentWait{5000};

inline constexpr const char* kHelperInvalidRequest = "invalid helper request";
inline constexpr const char* kHelperInvalidParentPid = "invalid parent PID";
inline constexpr const char* kHelperCannotWait = "cannot wait for Launcher exit";
inline constexpr const char* kHelperParentStillRunning = "Launcher did not exit";
inline constexpr const char* kHelperReleaseChanged = "release changed during handoff";

struct ExitHelperRequest {
  uint32_t parent_pid = 0;
  std::string version;
  bool operator==(const ExitHelperRequest&) const = default;
};

// Splits at the first ":"; the process id is an optional "+" and one or more
// ASCII digits of at most 4294967295, leading zeros allowed. The version is
// the rest, taken whole. The error is the outcome text.
TextResult<ExitHelperRequest> parse_exit_helper_request(std::string_view text);

// What the helper does to the world.
struct ExitHelperOps {
  std::function<platform::ProcessWait(uint32_t pid, std::chrono::milliseconds limit)> wait_for_parent;
  // The version of the newer release on offer, none when there is none.
  std::function<TextResult<std::optional<std::string>>()> check;
  // Downloads, verifies and installs the release last checked; once it is
  // installed the process ends inside the call.
  std::function<TextResult<void>()> download_and_install;
};

// The helper's steps; none on success, else the outcome text. The exit code
// is 0 for none and 1 otherwise. `parent_wait` bounds the wait for the parent.
std::optional<std::string> run_update_exit_helper(std::string_view request, const ExitHelperOps& ops,
                                                  std::chrono::milliseconds parent_wait = kHelperParentWait);

// The helper's steps over the application's updater component.
ExitHelperOps launcher_exit_helper_ops(const UpdaterApp& app, std::stop_token stop);

// The one setup step of helper mode: runs the helper on the task runtime
// with the launcher's updater component and ends the application with 0 or 1.
// A shorter `parent_wait` is for tests of the whole helper process only.
shell::SetupHook spawn_update_exit_helper(std::string request,
                                          std::chrono::milliseconds parent_wait = kHelperParentWait);

}  // namespace korvelin
