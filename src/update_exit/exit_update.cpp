#include "update_exit/exit_update.h"

#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "core/task_runtime.h"
#include "platform/process.h"
#include "update_exit/shell_updater_app.h"
#include "updater/update_operations.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

class SteadyExitWaits final : public ExitWaits {
 public:
  Clock::time_point now() override { return Clock::now(); }
  // Waits of a runtime task, one of them for a task queued after it: they
  // give their place in the runtime up while they last.
  bool wait(DoneSignal& done, Clock::time_point deadline) override {
    TaskRuntime::WaitScope waiting;
    return done.wait_until(deadline);
  }
  void pause_until(Clock::time_point until) override {
    TaskRuntime::WaitScope waiting;
    std::this_thread::sleep_until(until);
  }
};

// Runs `finish` when it goes out of scope, however the scope is left.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// The task's own check, run beside the loop so that the deadline can
// abandon it where it stands.
struct CheckRun {
  DoneSignal done;
  std::mutex mutex;
  std::optional<Result<UpdateStatus>> result;
};

enum class Step { again, finished };

struct LoopResult {
  Step step;
  std::optional<std::string> outcome;
};

LoopResult finished(std::optional<std::string> outcome = std::nullopt) { return {Step::finished, std::move(outcome)}; }

}  // namespace

void DoneSignal::set() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  cv_.notify_all();
}

bool DoneSignal::is_set() {
  std::lock_guard lock(mutex_);
  return done_;
}

bool DoneSignal::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return cv_.wait_until(lock, deadline, [this] { return done_; });
}

ExitWaits& steady_exit_waits() {
  static SteadyExitWaits waits;
  return waits;
}

std::shared_ptr<ExitUpdateState> exit_update_state(const shell::AppHandle& app) {
  return shell::managed_state_or_abort<ExitUpdateState>(app, "ExitUpdateState");
}

std::string exit_helper_request(uint32_t pid, std::string_view version) {
  std::string request = std::to_string(pid);
  request += ':';
  request += version;
  return request;
}

bool claim_available_update(UpdateState& state, const std::string& version) {
  std::lock_guard lock(state.mutex);
  if (!is_update_phase(state.status.state, UpdatePhase::available) || state.status.version != version ||
      !state.pending_update) {
    return false;
  }
  state.pending_update.reset();
  state.status.state = update_state_text(UpdatePhase::installing);
  return true;
}

std::optional<std::string> run_update_on_exit(const ExitUpdateOps& ops, ExitWaits& waits,
                                              std::chrono::milliseconds deadline_after) {
  const auto deadline = waits.now() + deadline_after;

  // One pass of the loop; waits are bounded by the deadline.
  auto pass = [&]() -> LoopResult {
    const UpdateStatus snapshot = ops.snapshot();
    const std::string& state = snapshot.state;
    if (is_update_phase(state, UpdatePhase::idle)) {
      auto run = std::make_shared<CheckRun>();
      std::stop_source stop;
      task_runtime().spawn([run, check = ops.check, token = stop.get_token()](std::stop_token) {
        auto result = check(token);
        {
          std::lock_guard lock(run->mutex);
          run->result = std::move(result);
        }
        run->done.set();
      });
      if (!waits.wait(run->done, deadline)) {
        // Abandoned where it stands; the status stays as the check left it.
        stop.request_stop();
        return finished(kExitDeadlineExceeded);
      }
      std::lock_guard lock(run->mutex);
      const auto& result = *run->result;
      if (result || has_code(result.error(), ErrorCode::update_busy)) return {Step::again, std::nullopt};
      return finished(kExitCheckFailed);
    }
    if (is_update_phase(state, UpdatePhase::checking) || is_update_phase(state, UpdatePhase::downloading)) {
      const auto pause_end = std::min(waits.now() + kUpdateOnExitPause, deadline);
      waits.pause_until(pause_end);
      if (pause_end >= deadline) return finished(kExitDeadlineExceeded);
      return {Step::again, std::nullopt};
    }
    if (is_update_phase(state, UpdatePhase::available)) {
      if (!snapshot.version) return finished(kExitMissingVersion);
      if (!ops.claim_available(*snapshot.version)) return finished(kExitOwnershipChanged);
      auto attempt = ops.record_attempt(*snapshot.version);
      if (!attempt) return finished(attempt.error());
      if (*attempt == ExitAttempt::already_tried) return finished();
      if (auto started = ops.start_helper(*snapshot.version); !started) return finished(started.error());
      return finished();
    }
    if (is_update_phase(state, UpdatePhase::ready)) {
      if (!snapshot.version) return finished(kExitMissingVersion);
      auto attempt = ops.record_attempt(*snapshot.version);
      if (!attempt) return finished(attempt.error());
      if (*attempt == ExitAttempt::already_tried) return finished();
      if (!ops.install_downloaded()) return finished(kExitInstallerFailed);
      return finished();
    }
    // "up_to_date", "installing", "failed" and anything unknown: nothing to do.
    return finished();
  };

  for (;;) {
    auto result = pass();
    if (result.step == Step::finished) return std::move(result.outcome);
  }
}

void update_on_exit_task(const ExitUpdateOps& ops, ExitWaits& waits, ExitUpdateState& state,
                         const std::function<void(int)>& exit) {
  // Whatever happens in the loop, the window must be able to close: every
  // later close is held back and starts nothing, so a lost finish would
  // leave a window that never closes.
  ScopeExit finish([&] {
    state.exit_allowed.store(true);
    exit(0);
  });
  try {
    (void)run_update_on_exit(ops, waits);
  } catch (...) {
    // Silent by design: the exit follows.
  }
}

TextResult<void> start_update_exit_helper(const std::string& version) {
  auto executable = platform::running_executable_path();
  if (!executable) return fail_text("the running executable's path is not available");
  const auto environment = platform::environment_with(
      platform::own_environment(), kUpdateExitHelperVariable,
      exit_helper_request(platform::current_process_id(), version));
  if (!platform::spawn_detached(*executable, {}, &environment)) {
    return fail_text("the update helper could not be started");
  }
  return {};
}

ExitUpdateOps launcher_exit_update_ops(const UpdaterApp& app, std::shared_ptr<UpdateState> state) {
  ExitUpdateOps ops;
  ops.snapshot = [state] { return update_status_snapshot(*state); };
  ops.check = [app, state](std::stop_token stop) { return check_for_updates(app, *state, stop); };
  ops.claim_available = [state](const std::string& version) { return claim_available_update(*state, version); };
  ops.record_attempt = [](const std::string& version) { return record_update_exit_attempt(version); };
  ops.start_helper = start_update_exit_helper;
  // The user closed the launcher: it does not start again after the install.
  ops.install_downloaded = [app, state] { return install_downloaded_update(app, *state, AfterInstall::nothing); };
  return ops;
}

void start_update_on_exit(const shell::AppHandle& app) {
  auto state = exit_update_state(app);
  if (state->started.exchange(true)) return;
  auto update_state = shell::managed_state_or_abort<UpdateState>(app, "UpdateState");
  task_runtime().spawn([updater = shell_updater_app(app), state, update_state](std::stop_token) {
    const ExitUpdateOps ops = launcher_exit_update_ops(updater, update_state);
    update_on_exit_task(ops, steady_exit_waits(), *state, updater.exit);
  });
}

}  // namespace korvelin
