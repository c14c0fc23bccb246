#include "security/folder_lock.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "security/file_errors.h"

namespace korvelin {

namespace {

// A holder keeps a lock for one short read and write of a state file.
constexpr auto kLockRetryStep = std::chrono::milliseconds(2);

constexpr LockWaitClock kSteadyClock = {
    &std::chrono::steady_clock::now,
    [](std::chrono::steady_clock::duration length) { std::this_thread::sleep_for(length); },
};
std::atomic<const LockWaitClock*> g_wait_clock{&kSteadyClock};

}  // namespace

ScopedLockWaitClockForTesting::ScopedLockWaitClockForTesting(LockWaitClock clock)
    : clock_(clock), previous_(g_wait_clock.exchange(&clock_)) {}

ScopedLockWaitClockForTesting::~ScopedLockWaitClockForTesting() { g_wait_clock.store(previous_); }

Result<FolderLock> acquire_folder_lock(const PreparedFolder& folder, std::string_view lock_name) {
  const std::string name(lock_name);
  KORVELIN_TRY(reject_reparse_point(folder.handle(), name));
  // Only a lock held by someone else is "busy": a lock file that cannot be
  // made or opened (a read-only folder, a folder or FIFO at its name) will not
  // become free by waiting.
  auto file = platform::open_lock_file_at(folder.handle(), name);
  if (!file) {
    if (file.error() == platform::FsError::is_link) return std::unexpected(invalid_destination_error());
    return std::unexpected(storage_unavailable_error());
  }
  if (auto locked = platform::try_lock_exclusive(*file); !locked) {
    return std::unexpected(locked.error() == platform::FsError::busy ? folder_busy_error()
                                                                     : storage_unavailable_error());
  }
  return FolderLock(std::move(*file));
}

Result<FolderLock> acquire_folder_lock_waiting(const PreparedFolder& folder, std::string_view lock_name,
                                               std::chrono::milliseconds limit) {
  const LockWaitClock& clock = *g_wait_clock.load();
  const auto deadline = clock.now() + limit;
  for (;;) {
    auto lock = acquire_folder_lock(folder, lock_name);
    if (lock || !has_code(lock.error(), ErrorCode::download_busy)) return lock;
    const auto now = clock.now();
    if (now >= deadline) return lock;
    clock.pause(std::min<std::chrono::steady_clock::duration>(kLockRetryStep, deadline - now));
  }
}

Result<FolderLock> acquire_folder_lock(std::string_view folder_path, std::string_view lock_name) {
  return acquire_folder_lock(KORVELIN_TRY(prepare_destination_folder(folder_path)), lock_name);
}

}  // namespace korvelin
