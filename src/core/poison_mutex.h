#pragma once

// A mutex around a value that remembers when a holder ended abnormally: the
// flag is set when an exception unwinds through a guard, or when a holder
// calls `poison()` because it left the value half-changed. Later lockers then
// see the flag and report the state as unavailable (or stop the process,
// where the system treats that lock as essential).

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace korvelin {

// Writes "fatal: {name} poisoned" to standard error and aborts the process.
[[noreturn]] void fatal_poisoned_lock(std::string_view name);

template <typename T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Marks the value as left in a broken state.
    void poison() { owner_->poisoned_.store(true); }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // The guard, or nothing when the lock is poisoned (then nothing is held).
  std::optional<Guard> lock() {
    Guard guard(this);
    if (poisoned_.load()) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

  // The guard; a poisoned lock is a fatal error of the process naming it.
  Guard lock_or_die(std::string_view name) {
    auto guard = lock();
    if (!guard) fatal_poisoned_lock(name);
    return std::move(*guard);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  // Test hook: poison the lock as a failed holder would.
  void poison_for_testing() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  T value_{};
  std::atomic<bool> poisoned_{false};
};

}  // namespace korvelin
