/*
 * Tests what a closing launcher does about an update, using scripted operations and virtual
 * deadlines. A test fills a Script with state readings and prepared answers; its ops() hands them
 * to run_update_on_exit as callbacks that log themselves in one list, while VirtualWaits supplies
 * the time. Outcome and log are compared exactly, so a missing or reordered call fails as surely
 * as a wrong outcome. The later tests cover the task around that run, the claim on the shared
 * UpdateState and the text of a helper request.
 */
#include "update_exit/exit_update.h"

#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Virtual time: a wait that is not already satisfied moves the clock to its
// deadline at once; a check that should "take" some time finishes only when
// the virtual clock reaches it.
class VirtualWaits final : public ExitWaits {
 public:
  Clock::time_point now() override { return now_; }
  // True means the signal came; false means the deadline passed, and the clock then stands no
  // earlier than it. An unanswered wait costs about 200 ms of real time, however far away the
  // virtual deadline lies.
  bool wait(DoneSignal& done, Clock::time_point deadline) override {
    // A check run on another thread finishes promptly unless it blocks on
    // purpose; give it a moment of real time first.
    if (done.wait_until(Clock::now() + milliseconds(200))) return true;
    if (deadline > now_) now_ = deadline;
    return false;
  }
  void pause_until(Clock::time_point until) override {
    if (until > now_) now_ = until;
  }
  // An hour past the epoch, so a default-built time point lies in the past.
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
};

UpdateStatus status(std::string state, std::optional<std::string> version = std::nullopt) {
  UpdateStatus s;
  s.state = std::move(state);
  s.version = std::move(version);
  return s;
}

// The defaults describe a run in which every step succeeds, so a case sets only what departs from
// that. The callbacks from ops() point back to this object, which must stay in place and outlive
// them.
struct Script {
  std::deque<UpdateStatus> snapshots;  // the last one repeats
  std::vector<std::string> calls;
  Result<UpdateStatus> check_result = status("up_to_date");
  bool check_blocks = false;
  bool claim = true;
  TextResult<ExitAttempt> attempt = ExitAttempt::first_try;
  TextResult<void> helper = {};
  Result<UpdateStatus> install = UpdateStatus{};
  bool throw_in_snapshot = false;
  std::function<void(Script&)> after_check;

  ExitUpdateOps ops() {
    ExitUpdateOps o;
    o.snapshot = [this] {
      if (throw_in_snapshot) throw std::runtime_error("boom");
      // At least one reading must be queued, since front() on an empty deque is undefined. The
      // last one is never popped, so a poll can go on reading the same state.
      UpdateStatus s = snapshots.front();
      if (snapshots.size() > 1) snapshots.pop_front();
      calls.push_back("snapshot:" + s.state);
      return s;
    };
    o.check = [this](std::stop_token stop) -> Result<UpdateStatus> {
      calls.push_back("check");
      if (check_blocks) {
        // Nothing signals this one, so each wait on it is just a 5 ms pause in real time between
        // two looks at the stop token.
        DoneSignal never;
        while (!stop.stop_requested()) never.wait_until(Clock::now() + milliseconds(5));
        return std::unexpected(NativeError{"update_failed", "stopped", std::nullopt});
      }
      if (after_check) after_check(*this);
      return check_result;
    };
    o.claim_available = [this](const std::string& v) {
      calls.push_back("claim:" + v);
      return claim;
    };
    o.record_attempt = [this](const std::string& v) {
      calls.push_back("record:" + v);
      return attempt;
    };
    o.start_helper = [this](const std::string& v) {
      calls.push_back("helper:" + v);
      return helper;
    };
    o.install_downloaded = [this] {
      calls.push_back("install");
      return install;
    };
    return o;
  }
};

NativeError error(std::string code) { return NativeError{std::move(code), "x", std::nullopt}; }

TEST(UpdateOnExit, DecisionTable) {
  struct Case {
    const char* name;
    std::function<void(Script&)> setup;
    // No value means the exit has nothing to report. An already tried version and a started
    // install both end that way, and only the calls tell them apart.
    std::optional<std::string> outcome;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"nothing to do", [](Script& s) { s.snapshots = {status("up_to_date")}; }, std::nullopt,
       {"snapshot:up_to_date"}},
      {"failed and installing do nothing",
       [](Script& s) { s.snapshots = {status("failed", "0.1.8")}; }, std::nullopt, {"snapshot:failed"}},
      {"unknown state", [](Script& s) { s.snapshots = {status("weird")}; }, std::nullopt, {"snapshot:weird"}},
      {"idle: check finds nothing",
       [](Script& s) {
         // The idle reading starts the check, and the reading after it decides. In the next case
         // the check still answers up_to_date while the snapshot says available, and the claim
         // follows: the state counts, not the check's own answer.
         s.snapshots = {status("idle"), status("up_to_date")};
       },
       std::nullopt, {"snapshot:idle", "check", "snapshot:up_to_date"}},
      {"idle: check finds a release and hands it over",
       [](Script& s) { s.snapshots = {status("idle"), status("available", "0.1.8")}; }, std::nullopt,
       {"snapshot:idle", "check", "snapshot:available", "claim:0.1.8", "record:0.1.8", "helper:0.1.8"}},
      {"idle: check busy loops",
       [](Script& s) {
         s.snapshots = {status("idle"), status("up_to_date")};
         // A busy updater is no failure: the run goes back to reading the state, and here finds
         // up_to_date.
         s.check_result = std::unexpected(error("update_busy"));
       },
       std::nullopt, {"snapshot:idle", "check", "snapshot:up_to_date"}},
      {"idle: check fails",
       [](Script& s) {
         s.snapshots = {status("idle")};
         // Unlike update_busy, this code ends the run at once, with no second reading.
         s.check_result = std::unexpected(error("update_failed"));
       },
       kExitCheckFailed, {"snapshot:idle", "check"}},
      {"available without version", [](Script& s) { s.snapshots = {status("available")}; }, kExitMissingVersion,
       {"snapshot:available"}},
      {"available, claim lost",
       [](Script& s) {
         s.snapshots = {status("available", "0.1.8")};
         // A lost claim stops before the record, so the version does not count as tried.
         s.claim = false;
       },
       kExitOwnershipChanged, {"snapshot:available", "claim:0.1.8"}},
      {"available, version already tried",
       [](Script& s) {
         s.snapshots = {status("available", "0.1.8")};
         s.attempt = ExitAttempt::already_tried;
       },
       std::nullopt, {"snapshot:available", "claim:0.1.8", "record:0.1.8"}},
      {"available, marker fails",
       [](Script& s) {
         s.snapshots = {status("available", "0.1.8")};
         // The marker's own text becomes the outcome unchanged, and no helper is started without a
         // record.
         s.attempt = std::unexpected(std::string("marker broke"));
       },
       "marker broke", {"snapshot:available", "claim:0.1.8", "record:0.1.8"}},
      {"available, helper fails to start",
       [](Script& s) {
         s.snapshots = {status("available", "0.1.8")};
         // The attempt is recorded before the helper starts, so it has been noted even when the
         // start fails.
         s.helper = std::unexpected(std::string("no exec"));
       },
       "no exec", {"snapshot:available", "claim:0.1.8", "record:0.1.8", "helper:0.1.8"}},
      {"ready installs", [](Script& s) { s.snapshots = {status("ready", "0.1.8")}; }, std::nullopt,
       {"snapshot:ready", "record:0.1.8", "install"}},
      {"ready without version", [](Script& s) { s.snapshots = {status("ready")}; }, kExitMissingVersion,
       {"snapshot:ready"}},
      {"ready, already tried",
       [](Script& s) {
         s.snapshots = {status("ready", "0.1.8")};
         // A ready package goes straight to the record, without the claim that an available one
         // needs.
         s.attempt = ExitAttempt::already_tried;
       },
       std::nullopt, {"snapshot:ready", "record:0.1.8"}},
      {"ready, installer fails",
       [](Script& s) {
         s.snapshots = {status("ready", "0.1.8")};
         // The installer's error code does not reach the outcome, which is one fixed text.
         s.install = std::unexpected(error("update_not_ready"));
       },
       kExitInstallerFailed, {"snapshot:ready", "record:0.1.8", "install"}},
      {"a running download finishing in time installs",
       [](Script& s) { s.snapshots = {status("downloading"), status("downloading"), status("ready", "0.1.8")}; },
       std::nullopt, {"snapshot:downloading", "snapshot:downloading", "snapshot:ready", "record:0.1.8", "install"}},
  };
  for (const auto& c : cases) {
    Script script;
    c.setup(script);
    VirtualWaits waits;
    EXPECT_EQ(run_update_on_exit(script.ops(), waits), c.outcome) << c.name;
    EXPECT_EQ(script.calls, c.calls) << c.name;
  }
}

TEST(UpdateOnExit, TheDeadlineBoundsOnlyTheWaits) {
  // A download that never ends: polled every 50 ms for 4 s, then given up.
  Script running;
  running.snapshots = {status("downloading")};
  VirtualWaits waits;
  const auto start = waits.now();
  EXPECT_EQ(run_update_on_exit(running.ops(), waits), kExitDeadlineExceeded);
  EXPECT_EQ(waits.now() - start, kUpdateOnExitDeadline);
  // The readings fall at 0, 50, and so on up to 3950 ms; at 4000 ms the deadline has come and no
  // 81st is taken.
  EXPECT_EQ(running.calls.size(), 80u);  // 4000 ms / 50 ms readings

  // The task's own check still running at the deadline is abandoned.
  Script stuck;
  stuck.snapshots = {status("idle")};
  stuck.check_blocks = true;
  VirtualWaits waits2;
  EXPECT_EQ(run_update_on_exit(stuck.ops(), waits2), kExitDeadlineExceeded);
}

TEST(UpdateOnExit, TheExitIsAllowedOnEveryPath) {
  for (bool throws : {false, true}) {
    Script script;
    script.snapshots = {status("up_to_date")};
    script.throw_in_snapshot = throws;
    ExitUpdateState state;
    std::vector<int> exits;
    VirtualWaits waits;
    // The callback looks at the flag at the very moment of the exit request, because a flag set
    // only afterwards would come too late for it.
    update_on_exit_task(script.ops(), waits, state, [&](int code) {
      EXPECT_TRUE(state.exit_allowed.load()) << "allowed before the exit request";
      exits.push_back(code);
    });
    // Exactly one request with code 0, also when the snapshot throws: the exception must not
    // escape the task or change the code.
    EXPECT_EQ(exits, std::vector<int>{0}) << throws;
  }
}

TEST(UpdateOnExit, ClaimTakesOnlyTheSameAvailableRelease) {
  UpdateState state;
  state.status = status("available", "0.1.8");
  state.pending_update = UpdateRelease{.version = "0.1.8"};
  // A refusal must leave the state untouched, or the right version could not be claimed on the
  // next line.
  EXPECT_FALSE(claim_available_update(state, "0.1.9"));
  EXPECT_TRUE(claim_available_update(state, "0.1.8"));
  EXPECT_EQ(state.status.state, "installing");
  EXPECT_EQ(state.status.version, "0.1.8");
  EXPECT_FALSE(state.pending_update);
  // The first claim moved the state to installing and took the pending release, so the same
  // version cannot be claimed twice.
  EXPECT_FALSE(claim_available_update(state, "0.1.8"));
}

TEST(UpdateOnExit, HelperRequestText) { EXPECT_EQ(exit_helper_request(4312, "0.1.8"), "4312:0.1.8"); }

}  // namespace
}  // namespace korvelin
