#pragma once

// A clock for the waiting form of the folder lock under which its pauses
// pass at once, each moving the time on by its length: a wait of seconds is
// followed without spending them. Include only from test files; one at a time.

#include <chrono>
#include <functional>
#include <utility>

#include "security/folder_lock.h"

namespace korvelin::testing {

class FakeLockWait {
 public:
  using Duration = std::chrono::steady_clock::duration;

  FakeLockWait() : scope_({&now, &pause}) { state() = {}; }
  ~FakeLockWait() { state() = {}; }
  FakeLockWait(const FakeLockWait&) = delete;
  FakeLockWait& operator=(const FakeLockWait&) = delete;

  // The time the waits took in all, and how many pauses made it up.
  Duration waited() const { return state().waited; }
  int pauses() const { return state().pauses; }
  // Runs after every pause with the time waited so far: a holder letting go
  // at a given moment.
  void after_each_pause(std::function<void(Duration waited)> then) { state().then = std::move(then); }

 private:
  struct State {
    std::chrono::steady_clock::time_point now{};
    Duration waited{};
    int pauses = 0;
    std::function<void(Duration)> then{};
  };
  static State& state() {
    static State shared;
    return shared;
  }
  static std::chrono::steady_clock::time_point now() { return state().now; }
  static void pause(Duration length) {
    State& s = state();
    s.now += length;
    s.waited += length;
    ++s.pauses;
    if (s.then) s.then(s.waited);
  }

  ScopedLockWaitClockForTesting scope_;
};

}  // namespace korvelin::testing
