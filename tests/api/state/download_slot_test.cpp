/*
 * Exercises the single download slot: claiming it, cancelling through it and reporting progress. A
 * claim fills the slot and empties it again when destroyed, while a cancel finds the entry by
 * request id and wakes the receiver held by the claim. Slot contents are read and changed under
 * one lock, which decides whether a cancel lands before or after a critical step. The threaded
 * cases are built so that their result does not depend on scheduling.
 */
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "api/state/download_slot.h"

namespace korvelin {
namespace {

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(DownloadSlot, SecondRequestIsBusyAndTheSlotIsFreeAfterEveryEnding) {
  DownloadSlot slot;
  {
    auto first = take_download_slot(slot, "a");
    ASSERT_TRUE(first);
    auto second = take_download_slot(slot, "b");
    EXPECT_EQ(second.error(), new_native_error("download_busy",
                                               "Another download is in progress. Wait for it to finish or cancel it."));
    // Declared after the claims, so it is destroyed first and the slot is unlocked again by the
    // time the first claim goes away.
    auto guard = slot.lock();
    // The first test is for the lock itself, the second for an entry in the slot.
    ASSERT_TRUE(guard && **guard);
    EXPECT_EQ((**guard)->request_id, "a");  // the running download is untouched
    EXPECT_FALSE(is_download_cancelled(**guard));
  }
  EXPECT_FALSE(slot.lock().value()->has_value());

  // A claim moved into a task that is dropped frees the slot as well.
  {
    auto claim = take_download_slot(slot, "c");
    ASSERT_TRUE(claim);
    // The closure owns the claim, so the claim dies with the thread's copy of the closure. Joining
    // first makes sure that has happened before the slot is checked.
    std::thread([owned = std::move(*claim)]() mutable { (void)owned; }).join();
  }
  EXPECT_FALSE(slot.lock().value()->has_value());

  // Poisoning comes last because later locks of this slot fail, which would spoil the checks
  // above.
  slot.poison_for_testing();
  EXPECT_EQ(take_download_slot(slot, "d").error(), new_native_error("unexpected", "Download state is unavailable."));
  release_download_slot(slot);  // nothing reported
  EXPECT_EQ(lock_download_state(slot).error(), new_native_error("unexpected", "Download state is unavailable."));
}

TEST(DownloadCancel, VersionCounterWakesTheWaiterForSignalsAndForADroppedSender) {
  // Signalled before the wait: the wait completes at once.
  {
    auto [sender, receiver] = new_download_cancel();
    EXPECT_FALSE(receiver.has_changed());
    sender.signal();
    EXPECT_TRUE(receiver.has_changed());
    // Waiting marks the signal as seen but does not clear the flag: has_changed() drops back to
    // false while borrow() stays true.
    EXPECT_EQ(receiver.wait({}), CancelWait::cancelled);
    EXPECT_FALSE(receiver.has_changed());  // seen
    EXPECT_TRUE(receiver.borrow());
  }
  // Signalled while the receiver waits on another thread.
  {
    auto [sender, receiver] = new_download_cancel();
    std::atomic<int> outcome{-1};
    std::thread waiter([&, &r = receiver] { outcome = static_cast<int>(r.wait({})); });
    // The signal may land before or after the waiter starts to wait. Both orders must give the
    // same outcome, so no sleep is needed to line the threads up.
    sender.signal();
    waiter.join();
    EXPECT_EQ(outcome.load(), static_cast<int>(CancelWait::cancelled));
  }
  // The sender dropped (the slot cleared) counts as a cancel.
  {
    auto [sender, receiver] = new_download_cancel();
    // Moving the sender into an optional lets the other thread destroy it at a chosen moment, by
    // resetting the optional.
    std::optional<DownloadCancelSender> held(std::move(sender));
    std::thread waiter([&] { held.reset(); });
    EXPECT_EQ(receiver.wait({}), CancelWait::cancelled);
    waiter.join();
    // A dropped sender ends the wait without setting the flag, so code that reads only the flag
    // would miss this kind of cancel.
    EXPECT_FALSE(receiver.borrow());
  }
  // A stopped waiter reports that it was stopped, not cancelled.
  {
    auto [sender, receiver] = new_download_cancel();
    std::stop_source stop;
    // The stop is requested before the wait, and the sender is still alive and unsignalled, so the
    // stop token is the only thing that can end the wait.
    stop.request_stop();
    EXPECT_EQ(receiver.wait(stop.get_token()), CancelWait::stopped);
  }
  // After the receiver is gone, a signal changes nothing.
  {
    auto [sender, receiver] = new_download_cancel();
    { auto gone = std::move(receiver); }
    sender.signal();
    EXPECT_FALSE(sender.flag());
  }
}

TEST(DownloadCancel, CancelBeforeOrAfterTheCheckPointUnderTheSlotLock) {
  DownloadSlot slot;
  // Before the check point: the check sees it.
  {
    auto claim = take_download_slot(slot, kId);
    ASSERT_TRUE(claim);
    ASSERT_TRUE(cancel_download(slot, kId));
    // Taken only after cancel_download has returned, because that call needs the same lock.
    auto guard = lock_download_state(slot);
    ASSERT_TRUE(guard);
    EXPECT_TRUE(is_download_cancelled(**guard));
  }
  // After the check passed: the cancel waits for the lock, so it lands after
  // the replacement made under that lock.
  {
    auto claim = take_download_slot(slot, kId);
    ASSERT_TRUE(claim);
    std::vector<std::string> order;
    std::mutex order_mutex;
    std::thread canceller;
    {
      auto guard = lock_download_state(slot);
      ASSERT_TRUE(guard);
      EXPECT_FALSE(is_download_cancelled(**guard));
      // Started while the slot lock is held, so the cancel cannot finish until this block ends.
      // The thread takes the order mutex only after the cancel, so it never holds that mutex while
      // waiting for the slot, and the two locks cannot deadlock.
      canceller = std::thread([&] {
        ASSERT_TRUE(cancel_download(slot, kId));
        std::lock_guard lock(order_mutex);
        order.push_back("cancelled");
      });
      // Destroyed before the slot guard, so "replaced" is recorded while the cancel is still
      // blocked, which fixes the order checked below.
      std::lock_guard lock(order_mutex);
      order.push_back("replaced");
    }
    canceller.join();
    EXPECT_EQ(order, (std::vector<std::string>{"replaced", "cancelled"}));
    // The late cancel is not lost: the claim's own receiver still reports it.
    EXPECT_TRUE(claim->cancel().has_changed());
  }
  // An entry-less slot counts as cancelled; another id or letter case does nothing.
  EXPECT_TRUE(is_download_cancelled(std::optional<ActiveDownload>()));
  auto claim = take_download_slot(slot, "abc");
  // A cancel that matches nothing still succeeds, so the result does not tell the caller whether a
  // download was cancelled.
  ASSERT_TRUE(cancel_download(slot, "ABC"));
  ASSERT_TRUE(cancel_download(slot, "other"));
  EXPECT_FALSE(claim->cancel().has_changed());
}

TEST(DownloadProgress, PayloadKeepsKeyOrderAndWritesNullForAbsentNumbers) {
  using S = DownloadProgressState;
  struct Case {
    S state;
    std::optional<uint64_t> received, total;
    const char* json;
  };
  // The second entry is used again by index in the last check, so new cases belong after it. The
  // completed case uses the largest 64-bit count, whose digits would change if it passed through a
  // double.
  const Case cases[] = {
      {S::preparing, std::nullopt, std::nullopt,
       R"({"requestId":"r","state":"preparing","bytesReceived":null,"totalBytes":null})"},
      {S::downloading, 0, 512, R"({"requestId":"r","state":"downloading","bytesReceived":0,"totalBytes":512})"},
      {S::verifying, 512, 512, R"({"requestId":"r","state":"verifying","bytesReceived":512,"totalBytes":512})"},
      {S::installing, 512, 512, R"({"requestId":"r","state":"installing","bytesReceived":512,"totalBytes":512})"},
      {S::completed, UINT64_MAX, UINT64_MAX,
       R"({"requestId":"r","state":"completed","bytesReceived":18446744073709551615,"totalBytes":18446744073709551615})"},
      {S::failed, std::nullopt, std::nullopt,
       R"({"requestId":"r","state":"failed","bytesReceived":null,"totalBytes":null})"},
      {S::cancelled, std::nullopt, std::nullopt,
       R"({"requestId":"r","state":"cancelled","bytesReceived":null,"totalBytes":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_progress_json("r", c.state, c.received, c.total), c.json);
  // The request id is escaped, and each count is written on its own: a known 1 beside an unknown
  // total gives 1 and null.
  EXPECT_EQ(download_progress_json("a\"b", S::downloading, 1, std::nullopt),
            R"({"requestId":"a\"b","state":"downloading","bytesReceived":1,"totalBytes":null})");

  std::vector<std::pair<std::string, std::string>> sent;
  emit_download_progress([&](std::string event, std::string payload) { sent.emplace_back(event, payload); }, "r",
                         S::downloading, 0, 512);
  emit_download_progress([](std::string, std::string) { throw std::runtime_error("gone"); }, "r", S::failed,
                         std::nullopt, std::nullopt);  // dropped, never reaches the caller
  // An empty sink must be accepted quietly. Only the first sink records anything, hence the single
  // expected entry.
  emit_download_progress(EventSink(), "r", S::failed, std::nullopt, std::nullopt);
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"download-progress", cases[1].json}}));
}

}  // namespace
}  // namespace korvelin
