#pragma once

// Update on exit: closing the window and a plain exit request are held back
// until the update-on-exit task has run once and allowed the exit. The task
// looks at the self-updater's status and, bounded by a short deadline, hands
// a found release to a hidden helper copy of the launcher or installs a
// downloaded package in this process; each version at most once. It is
// silent: its outcome is only ever the exit with code 0.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/error.h"
#include "shell/shell.h"
#include "update_exit/exit_attempt_marker.h"
#include "updater/update_state.h"
#include "updater/updater_app.h"

namespace korvelin {

inline constexpr const char* kUpdateExitHelperVariable = "KORVELIN_UPDATE_EXIT_HELPER";
inline constexpr std::chrono::milliseconds kUpdateOnExitDeadline{4000};
inline constexpr std::chrono::milliseconds kUpdateOnExitPause{50};

struct ExitUpdateState {
  std::atomic<bool> started{false};       // the update-on-exit task was started
  std::atomic<bool> exit_allowed{false};  // the application may now exit
};

// The managed ExitUpdateState; its absence is a fatal error.
std::shared_ptr<ExitUpdateState> exit_update_state(const shell::AppHandle& app);

// A one-shot signal that a background step has finished.
class DoneSignal {
 public:
  void set();
  bool is_set();
  // Waits until set or `deadline`; true when set.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The task's clock and waits, replaceable so that tests run on virtual time.
class ExitWaits {
 public:
  virtual ~ExitWaits() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Waits until `done` is set or the deadline; true when `done` came first.
  virtual bool wait(DoneSignal& done, std::chrono::steady_clock::time_point deadline) = 0;
  // Sleeps until `until`.
  virtual void pause_until(std::chrono::steady_clock::time_point until) = 0;
};

// Real time.
ExitWaits& steady_exit_waits();

// What the task does to the world, as the self-updater and the platform
// provide it.
struct ExitUpdateOps {
  std::function<UpdateStatus()> snapshot;
  // The same check that `update_check` runs; it may be abandoned through the
  // stop token when the deadline passes first.
  std::function<Result<UpdateStatus>(std::stop_token)> check;
  // Takes an "available" release for this exit: true when the status was
  // still "available" with exactly `version` and a pending release, which is
  // then dropped and the state set to "installing".
  std::function<bool(const std::string& version)> claim_available;
  std::function<TextResult<ExitAttempt>(const std::string& version)> record_attempt;
  // Starts the helper copy of the launcher for `version`.
  std::function<TextResult<void>(const std::string& version)> start_helper;
  // Installs the downloaded package; the process ends inside once it is
  // installed.
  std::function<Result<UpdateStatus>()> install_downloaded;
};

// The outcomes of one run; none means success. They never leave the task
// but tests read them.
inline constexpr const char* kExitDeadlineExceeded = "shutdown update deadline exceeded";
inline constexpr const char* kExitCheckFailed = "check failed";
inline constexpr const char* kExitMissingVersion = "missing update version";
inline constexpr const char* kExitOwnershipChanged = "update ownership changed during close";
inline constexpr const char* kExitInstallerFailed = "installer launch failed";

// The decision loop of the task, bounded by `deadline` while it waits.
std::optional<std::string> run_update_on_exit(const ExitUpdateOps& ops, ExitWaits& waits,
                                              std::chrono::milliseconds deadline = kUpdateOnExitDeadline);

// Runs the loop and then, on every path (an exception included), allows the
// exit and asks `exit` for code 0. The outcome is discarded.
void update_on_exit_task(const ExitUpdateOps& ops, ExitWaits& waits, ExitUpdateState& state,
                         const std::function<void(int)>& exit);

// Claims an "available" release in the update state (see `claim_available`).
bool claim_available_update(UpdateState& state, const std::string& version);

// The helper request text: the process id in decimal, ":" and the version.
std::string exit_helper_request(uint32_t pid, std::string_view version);

// Starts the helper copy of the launcher for `version`: the running
// executable with no arguments, this process's environment plus the request
// variable, in a session of its own and not waited for.
TextResult<void> start_update_exit_helper(const std::string& version);

// The task's operations over the application's update state and updater.
ExitUpdateOps launcher_exit_update_ops(const UpdaterApp& app, std::shared_ptr<UpdateState> state);

// Starts the update-on-exit task once per process over the application's
// managed states and updater; later calls do nothing.
void start_update_on_exit(const shell::AppHandle& app);

}  // namespace korvelin
