#include "core/async_mutex.h"

#include "core/task_runtime.h"

namespace korvelin {

std::optional<AsyncMutex::Guard> AsyncMutex::lock(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!held_) {
    held_ = true;
    return Guard(this);
  }
  Waiter waiter;
  const auto place = queue_.insert(queue_.end(), &waiter);
  TaskRuntime::WaitScope waiting;
  if (!waiter.cv.wait(lock, stop, [&] { return waiter.granted; })) {
    // Not handed over yet: leaving changes nobody else's turn.
    queue_.erase(place);
    return std::nullopt;
  }
  lock.unlock();
  return Guard(this);
}

AsyncMutex::Guard AsyncMutex::lock() { return *lock(std::stop_token{}); }

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (held_ || !queue_.empty()) return std::nullopt;
  held_ = true;
  return Guard(this);
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) {
    held_ = false;
    return;
  }
  // Notified under the lock: the waiter may leave, and its record with it,
  // as soon as the lock is free.
  Waiter* next = queue_.front();
  queue_.pop_front();
  next->granted = true;
  next->cv.notify_one();
}

}  // namespace korvelin
