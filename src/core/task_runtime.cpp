#include "core/task_runtime.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/log.h"

namespace korvelin {

namespace {

// The runtime whose worker the calling thread is, while it runs a task.
thread_local TaskRuntime* t_worker_of = nullptr;

}  // namespace

void detail::TaskState::finish() {
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_cv.notify_all();
}

void TaskHandle::abort() const {
  if (state_) state_->stop.request_stop();
}

bool TaskHandle::is_finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void TaskHandle::wait() const {
  if (!state_) return;
  TaskRuntime::WaitScope waiting;
  std::unique_lock lock(state_->mutex);
  state_->done_cv.wait(lock, [&] { return state_->done; });
}

bool TaskHandle::wait_for(std::chrono::milliseconds limit) const {
  if (!state_) return true;
  TaskRuntime::WaitScope waiting;
  std::unique_lock lock(state_->mutex);
  return state_->done_cv.wait_for(lock, limit, [&] { return state_->done; });
}

TaskRuntime::TaskRuntime(TaskRuntimeLimits limits)
    : limits_{std::max<std::size_t>(limits.active, 1), std::max<std::size_t>(limits.threads, 1)} {}

TaskRuntime::~TaskRuntime() { shutdown(); }

// A wait inside a wait (a task handle awaited under a lock wait's scope) is
// counted once: the thread is no worker until the outer scope ends.
TaskRuntime::WaitScope::WaitScope() : runtime_(std::exchange(t_worker_of, nullptr)) {
  if (runtime_) runtime_->enter_wait();
}

TaskRuntime::WaitScope::~WaitScope() {
  if (runtime_) {
    runtime_->leave_wait();
    t_worker_of = runtime_;
  }
}

void TaskRuntime::enter_wait() {
  std::lock_guard lock(mutex_);
  --active_;
  start_workers_locked();
}

// Lock-free: the end of a wait lies on the path of every hand-over of a lock
// between tasks, and counting one more running task can only hold idle
// workers back, never leave one asleep that should run.
void TaskRuntime::leave_wait() { active_.fetch_add(1); }

void TaskRuntime::start_workers_locked() {
  // Read once: a wait may end (and add one) at any moment.
  const std::size_t active = active_.load();
  if (stopping_ || queue_.empty() || active >= limits_.active) return;
  const std::size_t can_start = std::min(queue_.size(), limits_.active - active);
  if (idle_ > 0) cv_.notify_all();
  while (idle_ + starting_ < can_start && workers_.size() < limits_.threads) {
    ++starting_;
    workers_.emplace_back([this] { worker_loop(); });
  }
}

TaskHandle TaskRuntime::spawn(TaskBody body) {
  auto state = std::make_shared<detail::TaskState>();
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(Queued{state, std::move(body)});
      start_workers_locked();
      return TaskHandle(state);
    }
  }
  state->stop.request_stop();
  state->finish();
  return TaskHandle(state);
}

void TaskRuntime::worker_loop() {
  std::unique_lock lock(mutex_);
  --starting_;
  for (;;) {
    ++idle_;
    cv_.wait(lock, [&] { return stopping_ || (!queue_.empty() && active_ < limits_.active); });
    --idle_;
    if (stopping_) return;
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    running_.push_back(item.state);
    ++active_;
    lock.unlock();
    t_worker_of = this;
    try {
      item.body(item.state->stop.get_token());
    } catch (const std::exception& e) {
      diag_line(std::string("[korvelin-runtime] task_failed reason=exception what=") + e.what());
    } catch (...) {
      diag_line("[korvelin-runtime] task_failed reason=exception");
    }
    item.body = nullptr;  // captured values go before the task counts as finished
    t_worker_of = nullptr;
    item.state->finish();
    lock.lock();
    --active_;
    running_.erase(std::find(running_.begin(), running_.end(), item.state));
  }
}

void TaskRuntime::shutdown() {
  std::vector<std::thread> workers;
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& state : running_) state->stop.request_stop();
    dropped.swap(queue_);
    workers.swap(workers_);
  }
  cv_.notify_all();
  for (auto& item : dropped) {
    item.state->stop.request_stop();
    item.body = nullptr;
    item.state->finish();
  }
  const auto self = std::this_thread::get_id();
  for (auto& worker : workers) {
    if (worker.get_id() == self) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

TaskRuntime& task_runtime() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

bool sleep_for(std::stop_token stop, std::chrono::steady_clock::duration duration) {
  TaskRuntime::WaitScope waiting;
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  const auto deadline = std::chrono::steady_clock::now() + duration;
  return !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
}

}  // namespace korvelin
