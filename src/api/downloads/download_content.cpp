#include "api/downloads/download_content.h"

#include <atomic>
#include <optional>
#include <thread>

#include "api/auth/signed_in_api.h"
#include "api/content/content_update.h"
#include "api/downloads/destinations.h"
#include "api/downloads/download_pipeline.h"
#include "api/state/api_state.h"
#include "api/state/download_slot.h"

namespace korvelin {
namespace {

EventSink current_sink(ApiState& state) {
  auto sink = state.event_sink.lock();
  if (!sink) return {};
  return **sink;
}

}  // namespace

Result<DownloadRecord> download_content(ApiState& state, const DownloadInput& input, std::stop_token stop,
                                        const TransferClocks& clocks) {
  using State = DownloadProgressState;
  // The folder is checked once, here, and the pipeline prepares this one.
  const std::string folder = KORVELIN_TRY(check_chosen_folder(state, input.destination));
  KORVELIN_TRY(check_download_input_fields(input));

  DownloadSlotClaim taken = KORVELIN_TRY(take_download_slot(state.download_state, input.request_id));
  // Freed on every way out, the dropped task included.
  std::optional<DownloadSlotClaim> claim(std::move(taken));
  const EventSink sink = current_sink(state);
  emit_download_progress(sink, input.request_id, State::preparing, std::nullopt, std::nullopt);

  ApiEndpoint api = KORVELIN_TRY(
      signed_in_api(state, state.api_http, {.password_change_message = kDownloadPasswordChangeMessage}, stop));
  std::string& token = *api.bearer_token;
  if (stop.stop_requested()) return fail(download_cancelled());

  // The race. The cancel signal is examined first: one given before this
  // point ends the download before the pipeline does anything. While the
  // pipeline runs, a watcher turns the signal into a stop of the pipeline's
  // waits, and the task's own stop is passed on the same way.
  DownloadCancelReceiver& cancel = claim->cancel();
  std::atomic<bool> cancel_won = cancel.has_changed();
  std::optional<Result<DownloadRecord>> outcome;
  if (!cancel_won) {
    std::stop_source pipeline_stop;
    std::stop_callback task_dropped(stop, [&] { pipeline_stop.request_stop(); });
    std::jthread watcher([&](std::stop_token watching) {
      if (cancel.wait(watching) == CancelWait::cancelled) {
        cancel_won = true;
        pipeline_stop.request_stop();
      }
    });
    outcome = run_content_download(state, sink, input, folder, token, pipeline_stop.get_token(), clocks);
    watcher.request_stop();
    watcher.join();
  }

  // A dropped task reports nothing; the slot is freed below all the same.
  if (stop.stop_requested()) return fail(download_cancelled());

  // A record means "waypoints.json" was replaced after the pipeline's own
  // cancel check: the installation stands even if a cancel came later.
  // Any failure while a cancel of ours is visible is a cancellation; any
  // other failure is reported as failed, whatever code it carries.
  Result<DownloadRecord> answer = fail(download_cancelled());
  if (outcome && *outcome) {
    answer = std::move(*outcome);
  } else if (!cancel_won && !cancel.has_changed() && outcome) {
    emit_download_progress(sink, input.request_id, State::failed, std::nullopt, std::nullopt);
    answer = std::move(*outcome);
  } else {
    emit_download_progress(sink, input.request_id, State::cancelled, std::nullopt, std::nullopt);
  }
  token.assign(token.size(), '\0');
  token.clear();
  claim.reset();
  return answer;
}

}  // namespace korvelin
