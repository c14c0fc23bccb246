#pragma once

// The asynchronous task runtime: tasks run on worker threads that may block
// (network transfers, file I/O and lock waits run inline on the task's
// thread). A new worker is started whenever a task is queued and no worker is
// idle, so a task that waits never holds others back. Cancellation is
// cooperative: each task gets a stop token that it passes to every wait.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace korvelin {

using TaskBody = std::function<void(std::stop_token)>;

namespace detail {
struct TaskState {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;

  void finish();
};
}  // namespace detail

// A handle to one spawned task. Dropping the handle does not cancel the task.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Requests the task to stop; it ends at its next wait. Does not block.
  void abort() const;
  bool is_finished() const;
  // Blocks until the task has ended (or answers false after `limit`).
  void wait() const;
  bool wait_for(std::chrono::milliseconds limit) const;

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::TaskState> state_;
};

class TaskRuntime {
 public:
  TaskRuntime() = default;
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Queues the task. After shutdown the task is not run; its handle reports
  // it finished at once.
  TaskHandle spawn(TaskBody body);

  // Requests every running task to stop, drops queued ones and joins the
  // workers. Called from a task of this runtime, it does not wait for that
  // task's own worker.
  void shutdown();

  std::size_t worker_count() const;

 private:
  struct Queued {
    std::shared_ptr<detail::TaskState> state;
    TaskBody body;
  };

  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Queued> queue_;
  std::vector<std::shared_ptr<detail::TaskState>> running_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process's runtime, created on first use. It is never destroyed: tasks
// still running when the process ends are dropped with it.
TaskRuntime& task_runtime();

// Sleeps for `duration` unless stop is requested first; answers false when
// woken by the stop request.
bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration);

}  // namespace korvelin
