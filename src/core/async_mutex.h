#pragma once

// A mutex held across long waits (network requests, other locks) by tasks of
// the runtime. Waiters are served strictly in arrival order: an unlock hands
// the mutex to the first waiter and wakes that one alone. A waiter can give
// up through its stop token. The guard releases the mutex on every path out
// of its scope; it stays with the task that took it (see task_runtime.h).

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace korvelin {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    bool owns_lock() const { return owner_ != nullptr; }
    // Gives the mutex up before the end of the scope.
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the mutex in arrival order. Answers nothing when stop is
  // requested before the mutex is handed over; the waiter then leaves the
  // queue and the ones behind it move up.
  std::optional<Guard> lock(std::stop_token stop);
  Guard lock();
  // Takes the mutex only when it is free and nobody waits.
  std::optional<Guard> try_lock();

  bool is_locked() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::condition_variable_any cv;
    bool granted = false;
  };

  void unlock();

  mutable std::mutex mutex_;
  std::list<Waiter*> queue_;  // each waiter lives on its own thread's stack
  bool held_ = false;         // stays set while the mutex passes to the next waiter
};

}  // namespace korvelin
