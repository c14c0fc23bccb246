#pragma once

// The asynchronous task runtime: tasks run on worker threads that may block
// (network transfers, file I/O and lock waits run inline on the task's
// thread). The threads are bounded: at most `active` tasks run at once, and a
// task that waits in one of the runtime's own waits (an AsyncMutex, a watch
// channel, a task handle, sleep_for) gives its place up for the wait, so
// waiting tasks never hold the others back; a spare thread takes the place,
// up to `threads` in all. Past that, queued tasks wait in the queue, in order,
// without a thread of their own.
//
// Because the threads are bounded, a task that waits for another task, or for
// anything a queued task would do, waits inside a WaitScope (the runtime's own
// waits take one); a wait of its own outside one holds its place. An AsyncMutex
// guard is never handed to another task, and past the thread bound a wait
// that needs a queued task to start can only end by its deadline or stop.
//
// Cancellation is cooperative: each task gets a stop token that it passes to
// every wait.

#include <atomic>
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

struct TaskRuntimeLimits {
  // Network transfers run inline and count as running: room for several
  // long ones (the event stream, a download) beside short commands.
  std::size_t active = 16;   // tasks running outside the runtime's waits
  std::size_t threads = 64;  // worker threads in all, waiting ones included
};

class TaskRuntime {
 public:
  explicit TaskRuntime(TaskRuntimeLimits limits = {});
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

  // Marks the calling thread as waiting for the life of the object when it is
  // a worker of a runtime; elsewhere it does nothing. The runtime's own waits
  // take one; code that blocks for long on something of its own may too.
  class WaitScope {
   public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

   private:
    TaskRuntime* runtime_;
  };

 private:
  struct Queued {
    std::shared_ptr<detail::TaskState> state;
    TaskBody body;
  };

  void worker_loop();
  // Starts the threads that the queue can use now. Caller holds mutex_.
  void start_workers_locked();
  void enter_wait();
  void leave_wait();

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Queued> queue_;
  std::vector<std::shared_ptr<detail::TaskState>> running_;
  std::vector<std::thread> workers_;
  const TaskRuntimeLimits limits_;
  std::size_t idle_ = 0;      // threads waiting for a task
  std::size_t starting_ = 0;  // threads started that have not looked at the queue yet
  std::atomic<std::size_t> active_{0};  // tasks running and not in a wait; lowered under mutex_
  bool stopping_ = false;
};

// The process's runtime, created on first use. It is never destroyed: tasks
// still running when the process ends are dropped with it.
TaskRuntime& task_runtime();

// Sleeps for `duration` unless stop is requested first; answers false when
// woken by the stop request.
bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration);

}  // namespace korvelin
