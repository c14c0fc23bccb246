#include "api/state/download_slot.h"

#include <charconv>

#include "api/state/api_state.h"
#include "core/json.h"

namespace korvelin {

DownloadCancelSender& DownloadCancelSender::operator=(DownloadCancelSender&& other) noexcept {
  if (this != &other) {
    close();
    cell_ = std::move(other.cell_);
  }
  return *this;
}

void DownloadCancelSender::signal() {
  if (!cell_) return;
  {
    std::lock_guard lock(cell_->mutex);
    if (!cell_->receiver_alive) return;
    cell_->flag = true;
    ++cell_->version;
  }
  cell_->cv.notify_all();
}

bool DownloadCancelSender::flag() const {
  if (!cell_) return true;
  std::lock_guard lock(cell_->mutex);
  return cell_->flag;
}

void DownloadCancelSender::close() {
  if (!cell_) return;
  {
    std::lock_guard lock(cell_->mutex);
    cell_->sender_alive = false;
  }
  cell_->cv.notify_all();
  cell_.reset();
}

DownloadCancelReceiver::~DownloadCancelReceiver() {
  if (!cell_) return;
  std::lock_guard lock(cell_->mutex);
  cell_->receiver_alive = false;
}

CancelWait DownloadCancelReceiver::wait(std::stop_token stop) {
  std::unique_lock lock(cell_->mutex);
  auto ready = [&] { return cell_->version != seen_ || !cell_->sender_alive; };
  cell_->cv.wait(lock, stop, ready);
  if (!ready()) return CancelWait::stopped;
  seen_ = cell_->version;
  return CancelWait::cancelled;
}

bool DownloadCancelReceiver::has_changed() const {
  std::lock_guard lock(cell_->mutex);
  return cell_->version != seen_ || !cell_->sender_alive;
}

bool DownloadCancelReceiver::borrow() const {
  std::lock_guard lock(cell_->mutex);
  return cell_->flag;
}

std::pair<DownloadCancelSender, DownloadCancelReceiver> new_download_cancel() {
  auto cell = std::make_shared<detail::DownloadCancelCell>();
  return {DownloadCancelSender(cell), DownloadCancelReceiver(cell)};
}

Result<DownloadSlot::Guard> lock_download_state(DownloadSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return fail(ErrorCode::unexpected, kDownloadStateUnavailableMessage);
  return std::move(*guard);
}

void release_download_slot(DownloadSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return;
  **guard = std::nullopt;  // dropping the sender only wakes the receiver; it never waits
}

Result<DownloadSlotClaim> take_download_slot(DownloadSlot& slot, std::string_view request_id) {
  auto [sender, receiver] = new_download_cancel();
  DownloadSlot::Guard guard = KORVELIN_TRY(lock_download_state(slot));
  if (*guard) return fail(ErrorCode::download_busy, kDownloadBusyMessage);
  *guard = ActiveDownload{std::string(request_id), std::move(sender)};
  return DownloadSlotClaim(slot, std::move(receiver));
}

DownloadSlotClaim::~DownloadSlotClaim() {
  if (slot_) release_download_slot(*slot_);
}

void signal_download_cancel(ActiveDownload& download) { download.cancel.signal(); }

bool is_download_cancelled(const ActiveDownload& download) { return download.cancel.flag(); }

bool is_download_cancelled(const std::optional<ActiveDownload>& entry) {
  return !entry || is_download_cancelled(*entry);
}

Status cancel_download(DownloadSlot& slot, std::string_view request_id) {
  DownloadSlot::Guard guard = KORVELIN_TRY(lock_download_state(slot));
  auto& active = *guard;
  if (active && active->request_id == request_id) signal_download_cancel(*active);
  return {};
}

Status cancel_download(ApiState& state, std::string_view request_id) {
  return cancel_download(state.download_state, request_id);
}

namespace {

void append_number_or_null(std::string& out, std::optional<uint64_t> value) {
  if (!value) {
    out += "null";
    return;
  }
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, *value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string_view download_progress_state_text(DownloadProgressState state) {
  switch (state) {
    case DownloadProgressState::preparing:
      return "preparing";
    case DownloadProgressState::downloading:
      return "downloading";
    case DownloadProgressState::verifying:
      return "verifying";
    case DownloadProgressState::installing:
      return "installing";
    case DownloadProgressState::completed:
      return "completed";
    case DownloadProgressState::failed:
      return "failed";
    case DownloadProgressState::cancelled:
      return "cancelled";
  }
  return "failed";
}

std::string download_progress_json(std::string_view request_id, DownloadProgressState state,
                                   std::optional<uint64_t> bytes_received, std::optional<uint64_t> total_bytes) {
  std::string out;
  out.reserve(128);
  out += "{\"requestId\":";
  out += to_compact_json(Json(std::string(request_id)));
  out += ",\"state\":";
  out += '"';
  out += download_progress_state_text(state);  // plain lower-case words: nothing to escape
  out += '"';
  out += ",\"bytesReceived\":";
  append_number_or_null(out, bytes_received);
  out += ",\"totalBytes\":";
  append_number_or_null(out, total_bytes);
  out += '}';
  return out;
}

void emit_download_progress(const EventSink& sink, std::string_view request_id, DownloadProgressState state,
                            std::optional<uint64_t> bytes_received, std::optional<uint64_t> total_bytes) {
  if (!sink) return;
  try {
    sink(kDownloadProgressEvent, download_progress_json(request_id, state, bytes_received, total_bytes));
  } catch (...) {
    // A failed emission never changes the course of the download.
  }
}

}  // namespace korvelin
