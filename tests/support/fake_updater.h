#pragma once

// An updater component with scripted answers, for the update operations'
// tests. Each answer can be changed between calls; the counters say what ran.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"
#include "updater/updater.h"

namespace korvelin::testing {

struct FakeUpdaterScript {
  std::mutex mutex;
  bool build_fails = false;
  TextResult<std::optional<UpdateRelease>> check_answer = std::optional<UpdateRelease>();
  std::vector<uint64_t> chunks;            // lengths reported to the progress callback
  std::optional<uint64_t> announced_total;  // given with every chunk
  TextResult<std::vector<uint8_t>> download_answer = std::vector<uint8_t>{};
  TextResult<void> install_answer{};
  // Runs inside check and download, before they answer.
  std::function<void()> during;
  int builds = 0;
  int checks = 0;
  int downloads = 0;
  int installs = 0;
  std::optional<AfterInstall> install_after;  // what the last install was asked to do after
};

UpdateRelease fake_release(std::string version);

std::shared_ptr<UpdaterComponent> fake_updater_component(std::shared_ptr<FakeUpdaterScript> script);

}  // namespace korvelin::testing
