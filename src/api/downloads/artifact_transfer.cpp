#include "api/downloads/artifact_transfer.h"

#include <optional>

#include "api/downloads/artifact_checks.h"
#include "api/downloads/artifact_writer.h"
#include "api/downloads/destinations.h"
#include "api/identity/device_proof.h"
#include "api/net/api_endpoint.h"
#include "core/log.h"
#include "security/atomic_file.h"
#include "security/file_errors.h"
#include "security/path_text.h"

namespace korvelin {
namespace {

uint64_t since_epoch_or_zero(std::chrono::system_clock::time_point now, bool millis) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return 0;
  if (millis) return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

NativeError download_cancelled() { return new_native_error(ErrorCode::download_cancelled, kDownloadCancelledMessage); }

std::string artifact_proof_path(const Url& artifact) {
  if (artifact.query) return artifact.path + "?" + *artifact.query;
  return artifact.path;
}

DownloadRecord make_download_record(const DownloadInput& input, const PreparedFolder& folder,
                                    const TransferClocks& clocks) {
  DownloadRecord record;
  record.id = input.package_id + "-" + std::to_string(since_epoch_or_zero(clocks.system(), true));
  record.package_id = input.package_id;
  record.title = input.title;
  record.language = input.language;
  record.zone = input.zone;
  record.version = input.version;
  record.local_path = lossy_path_text(folder.path() + "/" + std::string(kWaypointsFileName));
  record.completed_at = since_epoch_or_zero(clocks.system(), false);
  record.status = "completed";
  return record;
}

Result<DownloadRecord> fetch_and_install_artifact(const ArtifactTransfer& t, std::stop_token stop) {
  using State = DownloadProgressState;
  const std::string& request_id = t.input.request_id;

  const std::string proof_path = artifact_proof_path(t.artifact);
  const RequestProof proof = KORVELIN_TRY(build_request_proof(t.identity, "GET", proof_path, t.access_token, {}));

  // An exchange that ended because the download is being dropped is not a
  // network failure: nothing is logged for it. A head too large to read is
  // download information that cannot be trusted.
  const ApiRequest fetch{.path = kArtifactRouteText,
                         .label = kTransferLabel,
                         .headers = {{std::string(kDeviceTimestampHeader), std::to_string(proof.timestamp)},
                                     {std::string(kDeviceNonceHeader), proof.nonce},
                                     {std::string(kDeviceProofHeader), proof.signature}},
                         .url = url_text(t.artifact),
                         .failures = {.stopped = download_cancelled(), .oversized_head = invalid_download_info_error()}};
  // The address is the one the authorisation answered, on the download client.
  HttpResponse response = KORVELIN_TRY(api_answer(ApiEndpoint{{}, t.download_http, t.access_token}, fetch, stop));

  ArtifactExpectation expectation = KORVELIN_TRY(check_artifact_headers(response.headers()));
  const uint64_t size = expectation.delivered_size();
  KORVELIN_TRY(check_free_space(t.folder, size));

  // From here on the temporary file is removed on every way out unless it
  // has replaced "waypoints.json".
  CreatedTempFile created = KORVELIN_TRY(create_temp_file(t.folder, kWaypointsFileName));

  auto last_progress = t.clocks.monotonic();
  emit_download_progress(t.sink, request_id, State::downloading, 0, size);

  // Each chunk is measured here and handed on: the writer writes the file
  // and feeds the digest on threads of its own while the next chunk comes
  // in. It
  // is declared after the temporary file, so on every way out it has
  // stopped before the file is closed and removed.
  uint64_t received = 0;
  {
    ArtifactWriter writer(expectation, created.file);
    for (;;) {
      auto chunk = response.next_chunk(stop);
      if (!chunk) return fail(exchange_failure(chunk.error(), fetch));
      if (!*chunk) break;
      const uint64_t n = (*chunk)->size();
      if (n > size - received) return fail(ErrorCode::download_integrity_failed, kIntegrityFailedMessage);
      received += n;
      if (!writer.hand(std::move(**chunk))) return fail(ErrorCode::download_storage_unavailable, kWriteFailedMessage);
      const auto now = t.clocks.monotonic();
      if (now >= last_progress && now - last_progress >= kProgressInterval) {
        emit_download_progress(t.sink, request_id, State::downloading, received, size);
        last_progress = t.clocks.monotonic();
      }
    }
    // The body is in; nothing below waits for the network, so a dropped
    // download cannot stop half-way through what follows.
    { HttpResponse finished = std::move(response); }
    if (!writer.finish()) return fail(ErrorCode::download_storage_unavailable, kWriteFailedMessage);
  }

  if (!platform::sync_file(created.file)) return fail(ErrorCode::download_storage_unavailable, kFlushFailedMessage);
  if (!platform::close_file(created.file)) return fail(ErrorCode::download_storage_unavailable, kFlushFailedMessage);
  emit_download_progress(t.sink, request_id, State::verifying, expectation.received(), size);
  KORVELIN_TRY(verify_artifact_digest(std::move(expectation)));

  {
    DownloadSlot::Guard slot = KORVELIN_TRY(lock_download_state(t.slot));
    // A cancel is given under this same lock, so it is either seen here or
    // lands after the replacement.
    if (is_download_cancelled(*slot)) return fail(download_cancelled());
    emit_download_progress(t.sink, request_id, State::installing, size, size);
    KORVELIN_TRY(commit_temp_file(created.temp));
  }

  DownloadRecord record = make_download_record(t.input, t.folder, t.clocks);
  if (!append_download_history(record)) {
    diag_line(kHistoryFailedLine);
    record.warning = kHistoryWarning;
  }
  emit_download_progress(t.sink, request_id, State::completed, size, size);
  return record;
}

}  // namespace korvelin
