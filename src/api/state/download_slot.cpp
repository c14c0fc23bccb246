#include "api/state/download_slot.h"

#include "api/state/api_state.h"

namespace korvelin {

void signal_download_cancel(ActiveDownload& download) { download.cancel.send(true); }

bool is_download_cancelled(const ActiveDownload& download) { return download.cancel.borrow(); }

Status cancel_download(ApiState& state, std::string_view request_id) {
  auto slot = state.download_state.lock();
  if (!slot) return fail("unexpected", kDownloadStateUnavailable);
  auto& active = **slot;
  if (active && active->request_id == request_id) signal_download_cancel(*active);
  return {};
}

}  // namespace korvelin
