// How long a queue of commands behind a held lock takes to drain once the
// lock is released: 1,000 tasks, each taking the mutex the way a sign-in
// command does, on a runtime with the production limits. The goal is well
// under 100 ms, and the runtime's threads stay within their bound. The
// reference is the floor of any design that wakes one sleeping thread per
// hand-over: 1,000 hand-overs of a turn among 64 threads, each asleep on its
// own condition variable until its turn comes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "core/async_mutex.h"
#include "core/task_runtime.h"

namespace korvelin {
namespace {

constexpr int kQueued = 1000;

void BM_DrainQueuedCommandsBehindHeldMutex(benchmark::State& state) {
  TaskRuntime runtime;
  const TaskRuntimeLimits limits;
  for (auto _ : state) {
    AsyncMutex mutex;
    auto held = mutex.lock();
    std::vector<TaskHandle> tasks;
    tasks.reserve(kQueued);
    for (int i = 0; i < kQueued; ++i) {
      tasks.push_back(runtime.spawn([&](std::stop_token stop) {
        auto guard = mutex.lock(stop);
        benchmark::DoNotOptimize(guard);
      }));
    }
    // Every thread the runtime may start is waiting on the lock.
    while (mutex.waiting() < limits.threads) std::this_thread::yield();
    const auto released = std::chrono::steady_clock::now();
    held.release();
    for (auto& task : tasks) task.wait();
    const auto drained = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(drained - released).count());
  }
  state.counters["threads"] = static_cast<double>(runtime.worker_count());
}
BENCHMARK(BM_DrainQueuedCommandsBehindHeldMutex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReferenceHandOversBetweenSleepingThreads(benchmark::State& state) {
  constexpr int kThreads = 64;
  for (auto _ : state) {
    std::mutex mutex;
    std::vector<std::condition_variable> turns(kThreads);
    int turn = -1;
    int passes = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        std::unique_lock lock(mutex);
        for (;;) {
          turns[i].wait(lock, [&] { return turn == i || passes >= kQueued; });
          if (passes >= kQueued) break;
          ++passes;
          turn = (i + 1) % kThreads;
          turns[turn].notify_one();
        }
        // The last pass wakes the others so that they see the end.
        for (auto& other : turns) other.notify_one();
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // every thread asleep
    const auto started = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(mutex);
      turn = 0;
      turns[0].notify_one();
    }
    threads.front().join();
    const auto ended = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i < threads.size(); ++i) threads[i].join();
    state.SetIterationTime(std::chrono::duration<double>(ended - started).count());
  }
}
BENCHMARK(BM_ReferenceHandOversBetweenSleepingThreads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace korvelin
