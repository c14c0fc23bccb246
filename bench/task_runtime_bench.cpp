// How long a queue of commands behind a held lock takes to drain once the
// lock is released: 1,000 tasks, each taking the mutex the way a sign-in
// command does, on a runtime with the production limits. The goal is well
// under 100 ms, and the runtime's threads stay within their bound.

#include <benchmark/benchmark.h>

#include <chrono>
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

}  // namespace
}  // namespace korvelin
