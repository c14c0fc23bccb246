#include "core/async_mutex.h"

#include <algorithm>

namespace korvelin {

std::optional<AsyncMutex::Guard> AsyncMutex::lock(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!held_ && queue_.empty()) {
    held_ = true;
    return Guard(this);
  }
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const bool acquired = cv_.wait(lock, stop, [&] { return !held_ && queue_.front() == ticket; });
  if (!acquired) {
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    lock.unlock();
    cv_.notify_all();  // the waiter behind this one may be first now
    return std::nullopt;
  }
  queue_.pop_front();
  held_ = true;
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
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  cv_.notify_all();
}

}  // namespace korvelin
