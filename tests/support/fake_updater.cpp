/*
 * Plays an updater from a script that the test, the component and the updaters it builds share
 * through one pointer, so a test can change answers and read counters between or during calls.
 * Calls count themselves and copy their answer while holding the script's mutex. The hook and the
 * progress callback run with it released.
 */
#include "support/fake_updater.h"

namespace korvelin::testing {
namespace {

class FakeUpdater final : public Updater {
 public:
  explicit FakeUpdater(std::shared_ptr<FakeUpdaterScript> script) : script_(std::move(script)) {}

  TextResult<std::optional<UpdateRelease>> check(std::stop_token) override {
    // Called before the lock is taken: the mutex is not recursive, so a hook that locks it to
    // change the answer would otherwise deadlock. This call then returns the changed answer.
    if (script_->during) script_->during();
    std::lock_guard lock(script_->mutex);
    ++script_->checks;
    return script_->check_answer;
  }

  TextResult<std::vector<uint8_t>> download(const UpdateRelease&, const UpdateChunkCallback& on_chunk,
                                            std::stop_token) override {
    std::vector<uint64_t> chunks;
    std::optional<uint64_t> total;
    {
      std::lock_guard lock(script_->mutex);
      ++script_->downloads;
      chunks = script_->chunks;
      total = script_->announced_total;
    }
    // Reports each length on its own, not a running sum: chunks 3 and 4 with a total of 10 give
    // (3, 10), then (4, 10).
    for (uint64_t length : chunks) on_chunk(length, total);
    if (script_->during) script_->during();
    std::lock_guard lock(script_->mutex);
    return script_->download_answer;
  }

  TextResult<void> install(const UpdateRelease&, std::span<const uint8_t>, AfterInstall after) override {
    std::lock_guard lock(script_->mutex);
    ++script_->installs;
    script_->install_after = after;
    return script_->install_answer;
  }

 private:
  std::shared_ptr<FakeUpdaterScript> script_;
};

class FakeComponent final : public UpdaterComponent {
 public:
  explicit FakeComponent(std::shared_ptr<FakeUpdaterScript> script) : script_(std::move(script)) {}
  TextResult<std::unique_ptr<Updater>> build(std::chrono::milliseconds limit) const override {
    std::lock_guard lock(script_->mutex);
    ++script_->builds;
    if (limit != kUpdaterRequestLimit) return std::unexpected(std::string("wrong request limit"));
    if (script_->build_fails) return std::unexpected(std::string("no updater"));
    return std::make_unique<FakeUpdater>(script_);
  }

 private:
  std::shared_ptr<FakeUpdaterScript> script_;
};

}  // namespace

UpdateRelease fake_release(std::string version) {
  return UpdateRelease{std::move(version), "https://api.korvelin.test/packages/launcher.sh", "signature", std::nullopt,
                       std::nullopt, kUpdaterRequestLimit};
}

std::shared_ptr<UpdaterComponent> fake_updater_component(std::shared_ptr<FakeUpdaterScript> script) {
  return std::make_shared<FakeComponent>(std::move(script));
}

}  // namespace korvelin::testing
