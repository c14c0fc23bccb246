/*
 * Exercises the task runtime, the queueing mutex, the watch channel and the poisoning mutex with
 * real threads. Latches and held locks pin threads at a known point, and polling with a limit
 * waits for counters to show that they got there before anything is asserted. Threads are joined
 * or task handles waited for before plain results are read, which is what makes those reads free
 * of races.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/async_mutex.h"
#include "core/poison_mutex.h"
#include "core/task_runtime.h"
#include "core/watch_channel.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

// Spins (with short naps) until `done` holds; the limit only guards a hang.
template <typename F>
bool eventually(F done) {
  // 5000 naps of at least 1 ms allow five seconds or more. The check after the loop catches a
  // condition that came true during the last nap.
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(TaskRuntime, BlockedTasksDoNotStarveNewOnes) {
  TaskRuntime runtime;
  std::latch release(1);
  std::atomic<int> blocked{0};
  for (int i = 0; i < 4; ++i) {
    // The returned handle is dropped at once, and the task must still run for the count to reach
    // four.
    runtime.spawn([&](std::stop_token) {
      ++blocked;
      release.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return blocked == 4; }));
  // Every worker is busy; a fifth task still runs.
  auto fifth = runtime.spawn([](std::stop_token) {});
  // The latch opens only after this line, so the fifth task cannot be finishing on a worker that
  // one of the first four gave back.
  EXPECT_TRUE(fifth.wait_for(5s));
  release.count_down();
  EXPECT_GE(runtime.worker_count(), 5u);
}

TEST(TaskRuntime, ThreadsStayBoundedWhileTasksBlockOutsideTheRuntimesWaits) {
  // A std::latch is unknown to the runtime, so a task blocked on it keeps its active place. The
  // third thread therefore stays unused and the worker count is 2, not 3.
  TaskRuntime runtime({.active = 2, .threads = 3});
  std::latch release(1);
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most_running{0};
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back(runtime.spawn([&](std::stop_token) {
      const int now = ++running;
      // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
      // this task has stored its number or another has stored one at least as high.
      for (int seen = most_running; seen < now && !most_running.compare_exchange_weak(seen, now);) {
      }
      // Counted after the maximum is recorded, so a reader that sees two starts also sees their
      // effect on most_running.
      ++started;
      release.wait();
      --running;
    }));
  }
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  EXPECT_EQ(runtime.worker_count(), 2u);
  release.count_down();
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(5s));
  EXPECT_EQ(started, 20);
  // The maximum covers the whole run, including the 18 tasks that started after the latch opened,
  // where the earlier worker count was only a snapshot.
  EXPECT_EQ(most_running, 2);
  EXPECT_EQ(runtime.worker_count(), 2u);
}

// A queue of tasks behind a held lock neither takes a thread each nor keeps
// a task that needs no lock from running, and drains in arrival order.
TEST(TaskRuntime, TasksWaitingForALockGiveTheirPlaceUp) {
  TaskRuntime runtime({.active = 2, .threads = 6});
  AsyncMutex mutex;
  // The test's own thread holds the lock, so it takes up none of the runtime's places.
  auto held = mutex.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<TaskHandle> tasks;
  for (int i = 0; i < 100; ++i) {
    tasks.push_back(runtime.spawn([&, i](std::stop_token stop) {
      // Waiting here, unlike on a latch, frees the active place. Six tasks end up queued on the
      // mutex while the other 94 stay in the runtime's queue without a thread.
      auto guard = mutex.lock(stop);
      ASSERT_TRUE(guard);
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    }));
  }
  // Each waiting task gave its place to a spare thread, up to the bound.
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 6; }));
  EXPECT_EQ(runtime.worker_count(), 6u);

  held.release();
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(5s));
  // Tasks reach the lock in the order their threads run them; the lock's own
  // order is tested below. Every task ran once.
  std::ranges::sort(order);
  // Against the sorted list, 0 to 99 in full shows a lost task as well as one that ran twice.
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(runtime.worker_count(), 6u);

  // More tasks wait than may run at once; one that needs no lock still runs.
  auto again = mutex.lock();
  tasks.clear();
  // The guard is discarded as soon as it is returned, so each task passes the lock straight on to
  // the next waiter.
  for (int i = 0; i < 3; ++i) tasks.push_back(runtime.spawn([&](std::stop_token stop) { (void)mutex.lock(stop); }));
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 3; }));
  EXPECT_TRUE(runtime.spawn([](std::stop_token) {}).wait_for(5s));
  again.release();
  for (auto& task : tasks) ASSERT_TRUE(task.wait_for(5s));
}

TEST(TaskRuntime, AbortAndShutdownStopRunningTasks) {
  TaskRuntime runtime;
  std::atomic<bool> woke_by_stop{false};
  // sleep_for returns false when the stop cuts it short. With a sleep of an hour, the five-second
  // wait below can only succeed through the abort.
  auto task = runtime.spawn([&](std::stop_token stop) { woke_by_stop = !sleep_for(stop, 1h); });
  task.abort();
  ASSERT_TRUE(task.wait_for(5s));
  EXPECT_TRUE(woke_by_stop);

  auto long_task = runtime.spawn([](std::stop_token stop) { sleep_for(stop, 1h); });
  runtime.shutdown();
  // Read without waiting: shutdown must not return before the running tasks have ended.
  EXPECT_TRUE(long_task.is_finished());
  std::atomic<bool> ran{false};
  // A task offered after shutdown is never run, but its handle is already finished, so waiting on
  // it cannot hang.
  auto late = runtime.spawn([&](std::stop_token) { ran = true; });
  EXPECT_TRUE(late.is_finished());
  EXPECT_FALSE(ran);
}

TEST(TaskRuntime, TaskThatThrowsLeavesWorkerUsable) {
  TaskRuntime runtime;
  // An exception that left a thread's function would end the process, so the worker has to catch
  // it and still mark the task finished.
  auto bad = runtime.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
  ASSERT_TRUE(bad.wait_for(5s));
  auto good = runtime.spawn([](std::stop_token) {});
  EXPECT_TRUE(good.wait_for(5s));
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  AsyncMutex mutex;
  auto first = mutex.lock();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      auto guard = mutex.lock();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Each waiter is queued before the next one starts.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first.release();
  // Destroying a jthread joins it, so order can be read afterwards without its mutex.
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, CancelledWaiterLeavesQueueAndOthersMoveUp) {
  AsyncMutex mutex;
  auto holder = mutex.lock();
  std::stop_source cancel;
  // Stays empty until the thread has its answer, which tells "refused" apart from "never
  // returned".
  std::optional<bool> cancelled_got_lock;
  std::jthread cancelled([&] { cancelled_got_lock = mutex.lock(cancel.get_token()).has_value(); });
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
  std::atomic<bool> second_got_lock{false};
  std::jthread second([&] {
    auto guard = mutex.lock();
    second_got_lock = true;
  });
  ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2; }));

  cancel.request_stop();
  cancelled.join();
  EXPECT_EQ(cancelled_got_lock, false);
  EXPECT_EQ(mutex.waiting(), 1u);
  // Leaving the queue must not pass the lock on, since the holder still has it.
  EXPECT_FALSE(second_got_lock);

  holder.release();
  second.join();
  EXPECT_TRUE(second_got_lock);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST(AsyncMutex, EachUnlockHandsTheMutexToTheFirstWaiter) {
  AsyncMutex mutex;
  auto holder = mutex.lock();
  std::atomic<int> got{0};
  std::vector<std::jthread> waiters;
  // The guards are kept outside the threads, so a thread's end does not unlock; each handover
  // happens only when the test releases one.
  std::vector<std::optional<AsyncMutex::Guard>> guards(3);
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      guards[i] = mutex.lock();
      ++got;
    });
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  // Handed over, not freed: nobody can slip in between.
  holder.release();
  ASSERT_TRUE(eventually([&] { return got == 1; }));
  EXPECT_TRUE(mutex.is_locked());
  EXPECT_FALSE(mutex.try_lock());
  EXPECT_EQ(mutex.waiting(), 2u);
  waiters[0].join();
  ASSERT_TRUE(guards[0]);
  guards[0]->release();
  ASSERT_TRUE(eventually([&] { return got == 2; }));
  waiters[1].join();
  EXPECT_TRUE(guards[1]);
  // Its thread is still running but cannot write here, because it stays queued while guards[1]
  // holds the lock.
  EXPECT_FALSE(guards[2]);
  guards[1]->release();
  waiters[2].join();
  guards[2]->release();
  EXPECT_FALSE(mutex.is_locked());
}

TEST(AsyncMutex, GuardReleasesOnEveryPath) {
  AsyncMutex mutex;
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("fail inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_locked());
  {
    auto guard = mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_FALSE(mutex.try_lock());
    // The optional still contains the moved-from guard, which must no longer own the lock. At the
    // end of the scope moved unlocks once and the old guard does nothing.
    AsyncMutex::Guard moved = std::move(*guard);
    EXPECT_TRUE(mutex.is_locked());
  }
  EXPECT_FALSE(mutex.is_locked());
}

TEST(WatchChannel, PublishWakesEveryReceiverEvenForEqualValue) {
  WatchSender<std::optional<std::string>> sender(std::nullopt);
  constexpr int kReceivers = 3;
  std::atomic<int> woken{0};
  std::vector<std::jthread> threads;
  std::latch subscribed(kReceivers);
  for (int i = 0; i < kReceivers; ++i) {
    threads.emplace_back([&] {
      auto rx = sender.subscribe();
      subscribed.count_down();
      if (rx.changed(std::stop_token{}) == WatchWait::changed && rx.borrow_and_update() == std::nullopt) ++woken;
    });
  }
  // A receiver that subscribed after the send could take that value as already seen and wait for
  // another that never comes.
  subscribed.wait();
  sender.send(std::nullopt);  // same value as before
  threads.clear();
  EXPECT_EQ(woken, kReceivers);
}

TEST(WatchChannel, WaitOutcomes) {
  auto [sender, rx] = make_watch_channel<int>(1);
  EXPECT_FALSE(rx.has_changed());
  // The limit is a point in time on the steady clock, not a duration.
  EXPECT_EQ(rx.changed(std::stop_token{}, std::chrono::steady_clock::now() + 5ms), WatchWait::timed_out);

  std::stop_source stop;
  stop.request_stop();
  // The stop came before the wait began, so it has to be noticed on entry rather than through a
  // wake-up.
  EXPECT_EQ(rx.changed(stop.get_token()), WatchWait::stopped);

  sender.send(2);
  sender.send(3);
  EXPECT_EQ(rx.changed(std::stop_token{}), WatchWait::changed);
  EXPECT_EQ(rx.borrow_and_update(), 3);  // only the latest value is kept
  EXPECT_FALSE(rx.has_changed());
  EXPECT_EQ(sender.receiver_count(), 1u);

  WatchReceiver<int> copy = rx;
  EXPECT_EQ(sender.receiver_count(), 2u);
  WatchReceiver<int> unattached;
  WatchReceiver<int> unattached_copy = unattached;  // must not touch a channel it does not have

  { auto gone = std::move(sender); }
  // The sender was destroyed with no unseen value left. The wait reports the closed channel, while
  // the last value stays readable.
  EXPECT_EQ(rx.changed(std::stop_token{}), WatchWait::closed);
  EXPECT_EQ(rx.borrow(), 3);
}

TEST(PoisonMutex, UnwindingHolderPoisonsTheLock) {
  PoisonMutex<int> m(5);
  try {
    auto guard = m.lock();
    **guard = 6;
    // Unwinding destroys the guard while the value is already 6; that marks the lock, and later
    // lock calls return an empty optional.
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  EXPECT_FALSE(m.lock().has_value());
}

TEST(PoisonMutex, NormalAndExplicitPoisoning) {
  PoisonMutex<int> m(1);
  {
    auto guard = m.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  // The temporary guard lives until the end of this statement, so the next line can lock again.
  EXPECT_EQ(**m.lock(), 2);
  m.lock()->poison();
  EXPECT_FALSE(m.lock().has_value());
}

TEST(PoisonMutexDeathTest, EssentialLockStopsTheProcess) {
  PoisonMutex<int> m;
  m.poison_for_testing();
  // The statement runs in a child process, and the pattern is matched against what that child
  // writes to its error stream.
  EXPECT_DEATH(m.lock_or_die("maintenance lock"), "fatal: maintenance lock poisoned");
}

}  // namespace
}  // namespace korvelin
