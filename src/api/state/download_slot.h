#pragma once

// The one running content download as the rest of the launcher reaches it:
// its request id and the sending side of its cancel signal, kept in the
// download slot of `ApiState`, and the "download-progress" event.
//
// Lock rule: `download_state` is held only briefly (to take or clear the
// slot, to compare and signal, and for the pipeline's cancel check and file
// replacement), never across a wait, and no other mutex of `ApiState` is
// taken while it is held.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/poison_mutex.h"
#include "core/event_sink.h"

namespace korvelin {

struct ApiState;

namespace detail {
// The cell both ends share: the flag, the version counter that every signal
// raises, and whether each end still exists.
struct DownloadCancelCell {
  std::mutex mutex;
  std::condition_variable_any cv;
  bool flag = false;
  uint64_t version = 0;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

// The sending end: lives in the slot's `ActiveDownload`. Dropping it (the
// slot is cleared) wakes the receiver, which counts that as a cancel.
class DownloadCancelSender {
 public:
  explicit DownloadCancelSender(std::shared_ptr<detail::DownloadCancelCell> cell) : cell_(std::move(cell)) {}
  DownloadCancelSender(DownloadCancelSender&& other) noexcept : cell_(std::move(other.cell_)) {}
  DownloadCancelSender& operator=(DownloadCancelSender&& other) noexcept;
  DownloadCancelSender(const DownloadCancelSender&) = delete;
  DownloadCancelSender& operator=(const DownloadCancelSender&) = delete;
  ~DownloadCancelSender() { close(); }

  // Sets the flag, raises the version and wakes the receiver; changes
  // nothing once the receiver is gone.
  void signal();
  bool flag() const;

 private:
  void close();
  std::shared_ptr<detail::DownloadCancelCell> cell_;
};

enum class CancelWait {
  cancelled,  // a signal this receiver had not seen, or the sender went away
  stopped,    // the waiting task itself is being dropped
};

// The receiving end: kept by the download command for its race.
class DownloadCancelReceiver {
 public:
  explicit DownloadCancelReceiver(std::shared_ptr<detail::DownloadCancelCell> cell) : cell_(std::move(cell)) {}
  DownloadCancelReceiver(DownloadCancelReceiver&& other) noexcept
      : cell_(std::move(other.cell_)), seen_(other.seen_) {}
  DownloadCancelReceiver& operator=(DownloadCancelReceiver&&) = delete;
  DownloadCancelReceiver(const DownloadCancelReceiver&) = delete;
  DownloadCancelReceiver& operator=(const DownloadCancelReceiver&) = delete;
  ~DownloadCancelReceiver();

  // Completes as soon as the version differs from the last one seen or the
  // sender is gone; both are a cancellation.
  CancelWait wait(std::stop_token stop);
  // The same test without waiting.
  bool has_changed() const;
  // The flag itself.
  bool borrow() const;

 private:
  std::shared_ptr<detail::DownloadCancelCell> cell_;
  uint64_t seen_ = 0;
};

struct DownloadCancel {
  DownloadCancelSender sender;
  DownloadCancelReceiver receiver;
};

// A fresh signal: flag false, version 0.
std::pair<DownloadCancelSender, DownloadCancelReceiver> new_download_cancel();

struct ActiveDownload {
  std::string request_id;
  DownloadCancelSender cancel;
};

using DownloadSlot = PoisonMutex<std::optional<ActiveDownload>>;

inline constexpr std::string_view kDownloadStateUnavailableMessage = "Download state is unavailable.";

// The locked slot, or `unexpected` "Download state is unavailable." when
// the lock is poisoned (then nothing is held).
Result<DownloadSlot::Guard> lock_download_state(DownloadSlot& slot);

// Clears the slot whatever request id it holds, which drops the cancel
// sender. A poisoned slot is left as it is, without a report.
void release_download_slot(DownloadSlot& slot);
inline constexpr std::string_view kDownloadBusyMessage = "Another download is in progress. Wait for it to finish or cancel it.";

// The slot taken by one download: it holds the receiving end of the cancel
// signal and frees the slot when it goes away, on every ending of the
// download, a dropped task included.
class DownloadSlotClaim {
 public:
  DownloadSlotClaim(DownloadSlot& slot, DownloadCancelReceiver receiver)
      : slot_(&slot), receiver_(std::move(receiver)) {}
  DownloadSlotClaim(DownloadSlotClaim&& other) noexcept
      : slot_(std::exchange(other.slot_, nullptr)), receiver_(std::move(other.receiver_)) {}
  DownloadSlotClaim& operator=(DownloadSlotClaim&&) = delete;
  ~DownloadSlotClaim();

  DownloadCancelReceiver& cancel() { return receiver_; }

 private:
  DownloadSlot* slot_;
  DownloadCancelReceiver receiver_;
};

// Takes the empty slot for `request_id` with a fresh cancel signal. An
// occupied slot answers download_busy and leaves the running download alone;
// a poisoned one `unexpected` "Download state is unavailable.".
Result<DownloadSlotClaim> take_download_slot(DownloadSlot& slot, std::string_view request_id);

// Sets the flag and wakes the download. Never fails; does nothing visible
// when the download no longer listens. Does not wait for the download.
void signal_download_cancel(ActiveDownload& download);

// True when there is no entry or its flag is set. The caller holds the
// slot's lock.
bool is_download_cancelled(const std::optional<ActiveDownload>& entry);
bool is_download_cancelled(const ActiveDownload& download);

// Cancels the running download when its request id equals `request_id` byte
// for byte; anything else succeeds and changes nothing.
Status cancel_download(DownloadSlot& slot, std::string_view request_id);
Status cancel_download(ApiState& state, std::string_view request_id);

// The states a download reports, in the order a successful one passes them;
// "failed" and "cancelled" end one that did not succeed.
enum class DownloadProgressState { preparing, downloading, verifying, installing, completed, failed, cancelled };

// "preparing", "downloading", ... as the front end reads them.
std::string_view download_progress_state_text(DownloadProgressState state);

// The payload of "download-progress": compact JSON with the keys
// "requestId", "state", "bytesReceived", "totalBytes"; absent numbers are null.
std::string download_progress_json(std::string_view request_id, DownloadProgressState state,
                                   std::optional<uint64_t> bytes_received, std::optional<uint64_t> total_bytes);

inline constexpr const char* kDownloadProgressEvent = "download-progress";

// Sends "download-progress" to every web view through the sink. Fire and
// forget: nothing of the emission reaches the caller.
void emit_download_progress(const EventSink& sink, std::string_view request_id, DownloadProgressState state,
                            std::optional<uint64_t> bytes_received, std::optional<uint64_t> total_bytes);

}  // namespace korvelin
