#pragma once

// A watch channel: one sender publishes a value, any number of receivers see
// the latest one. Every publish bumps the version and wakes every receiver,
// even when the new value equals the old. The channel closes when the sender
// goes away; receivers then still read the last value.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/task_runtime.h"

namespace korvelin {

enum class WatchWait {
  changed,    // a version this receiver has not seen yet is there
  closed,     // the sender is gone and nothing new is there
  stopped,    // stop was requested
  timed_out,  // the deadline passed
};

namespace detail {
template <typename T>
struct WatchShared {
  explicit WatchShared(T initial) : value(std::move(initial)) {}
  mutable std::mutex mutex;
  std::condition_variable_any cv;
  T value;
  uint64_t version = 0;
  bool closed = false;
  std::size_t receivers = 0;
};
}  // namespace detail

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  explicit WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {
    if (!shared_) return;  // a copy of a receiver that was never attached
    std::lock_guard lock(shared_->mutex);
    ++shared_->receivers;
    seen_ = shared_->version;
  }
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.shared_) { seen_ = other.seen_; }
  WatchReceiver(WatchReceiver&& other) noexcept
      : shared_(std::move(other.shared_)), seen_(other.seen_) {}
  WatchReceiver& operator=(WatchReceiver other) noexcept {
    std::swap(shared_, other.shared_);
    std::swap(seen_, other.seen_);
    return *this;
  }
  ~WatchReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    --shared_->receivers;
  }

  // A copy of the current value; does not mark it seen.
  T borrow() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  // A copy of the current value, which counts as seen from now on.
  T borrow_and_update() {
    std::lock_guard lock(shared_->mutex);
    seen_ = shared_->version;
    return shared_->value;
  }
  // Runs `read` on the current value under the channel's lock.
  template <typename F>
  decltype(auto) read(F&& read) const {
    std::lock_guard lock(shared_->mutex);
    return std::forward<F>(read)(std::as_const(shared_->value));
  }

  bool has_changed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version != seen_;
  }

  // Waits until a version this receiver has not seen is published. Does not
  // mark it seen; `borrow_and_update` does.
  WatchWait changed(std::stop_token stop,
                    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    TaskRuntime::WaitScope waiting;
    std::unique_lock lock(shared_->mutex);
    auto ready = [&] { return shared_->version != seen_ || shared_->closed; };
    if (deadline) {
      shared_->cv.wait_until(lock, stop, *deadline, ready);
    } else {
      shared_->cv.wait(lock, stop, ready);
    }
    if (shared_->version != seen_) return WatchWait::changed;
    if (shared_->closed) return WatchWait::closed;
    if (stop.stop_requested()) return WatchWait::stopped;
    return WatchWait::timed_out;
  }

 private:
  std::shared_ptr<detail::WatchShared<T>> shared_;
  uint64_t seen_ = 0;
};

template <typename T>
class WatchSender {
 public:
  explicit WatchSender(T initial) : shared_(std::make_shared<detail::WatchShared<T>>(std::move(initial))) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Stores the value, bumps the version and wakes every receiver. Works with
  // no receiver at all.
  void send(T value) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->value = std::move(value);
      ++shared_->version;
    }
    shared_->cv.notify_all();
  }

  T borrow() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(shared_); }

  std::size_t receiver_count() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receivers;
  }

 private:
  void close() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closed = true;
    }
    shared_->cv.notify_all();
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
};

// A new channel with its first receiver.
template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch_channel(T initial) {
  WatchSender<T> sender(std::move(initial));
  WatchReceiver<T> receiver = sender.subscribe();
  return {std::move(sender), std::move(receiver)};
}

}  // namespace korvelin
