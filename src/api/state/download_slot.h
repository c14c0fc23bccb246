#pragma once

// The one running content download as the rest of the launcher reaches it:
// its request id and the sending side of its cancel signal.

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/watch_channel.h"

namespace korvelin {

struct ApiState;

// The cancel signal of one download: a flag, false at the start.
using DownloadCancelSender = WatchSender<bool>;
using DownloadCancelReceiver = WatchReceiver<bool>;

inline std::pair<DownloadCancelSender, DownloadCancelReceiver> new_download_cancel() {
  return make_watch_channel<bool>(false);
}

struct ActiveDownload {
  std::string request_id;
  DownloadCancelSender cancel;
};

inline constexpr const char* kDownloadStateUnavailable = "Download state is unavailable.";

// Sets the flag and wakes the download. Never fails; does nothing visible
// when the download no longer listens. Does not wait for the download.
void signal_download_cancel(ActiveDownload& download);

// Reads the flag through the slot's sending side.
bool is_download_cancelled(const ActiveDownload& download);

// Cancels the running download when its request id equals `request_id` byte
// for byte; anything else succeeds and changes nothing.
Status cancel_download(ApiState& state, std::string_view request_id);

}  // namespace korvelin
