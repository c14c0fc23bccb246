#include "updater/update_operations.h"

#include <utility>

#include "core/saturating.h"

namespace korvelin {
namespace {

UpdateStatus plain_status(UpdatePhase phase) {
  return UpdateStatus{update_state_text(phase), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

TextResult<std::unique_ptr<Updater>> build_updater(const UpdaterApp& app) {
  if (!app.component) return fail_text("no updater component");
  return app.component->build(kUpdaterRequestLimit);
}

}  // namespace

Result<UpdateStatus> check_for_updates(const UpdaterApp& app, UpdateState& state, std::stop_token stop) {
  UpdateStatus checking = plain_status(UpdatePhase::checking);
  {
    std::lock_guard lock(state.mutex);
    if (is_busy_update_state(state.status.state)) return fail(ErrorCode::update_busy, kUpdateBusyMessage);
    state.pending_update.reset();
    state.downloaded_bytes.reset();
    state.status = checking;
  }
  emit_update_progress(app, checking);

  auto updater = build_updater(app);
  if (!updater) return std::unexpected(fail_update(app, state, kUpdateInitFailedMessage));
  auto found = (*updater)->check(stop);
  if (stop.stop_requested()) return fail(ErrorCode::update_failed, kUpdateCheckFailedMessage);
  if (!found) return std::unexpected(fail_update(app, state, kUpdateCheckFailedMessage));

  if (!*found) {
    const UpdateStatus up_to_date = plain_status(UpdatePhase::up_to_date);
    emit_update_progress(app, set_update_status(state, up_to_date));
    return up_to_date;
  }
  UpdateStatus available = plain_status(UpdatePhase::available);
  available.version = (*found)->version;
  {
    std::lock_guard lock(state.mutex);
    state.pending_update = std::move(**found);
    state.downloaded_bytes.reset();
    state.status = available;
  }
  emit_update_progress(app, available);
  return available;
}

Result<UpdateStatus> download_update(const UpdaterApp& app, UpdateState& state, std::stop_token stop) {
  if (update_is_busy(state)) return fail(ErrorCode::update_busy, kUpdateBusyMessage);
  std::optional<UpdateRelease> release;
  {
    std::lock_guard lock(state.mutex);
    if (!is_update_phase(state.status.state, UpdatePhase::available)) {
      return fail(ErrorCode::update_not_available, kUpdateNotAvailableMessage);
    }
    release = std::exchange(state.pending_update, std::nullopt);
  }
  if (!release) return fail(ErrorCode::update_not_available, kUpdateNotAvailableMessage);

  const std::string version = release->version;
  const std::string downloading = update_state_text(UpdatePhase::downloading);
  emit_update_progress(app, set_update_status(state, {downloading, version, 0, std::nullopt, std::nullopt}));

  uint64_t received = 0;
  std::optional<uint64_t> announced;
  const UpdateChunkCallback on_chunk = [&](uint64_t length, std::optional<uint64_t> total) {
    received = saturating_add(received, length);
    if (total) announced = total;
    emit_update_progress(app, set_update_status(state, {downloading, version, received, announced, std::nullopt}));
  };
  auto updater = build_updater(app);
  auto package = updater ? (*updater)->download(*release, on_chunk, stop)
                         : TextResult<std::vector<uint8_t>>(std::unexpected(std::move(updater.error())));
  if (stop.stop_requested()) return fail(ErrorCode::update_failed, kUpdateDownloadFailedMessage);
  if (!package) return std::unexpected(fail_update(app, state, kUpdateDownloadFailedMessage));

  const UpdateStatus ready{update_state_text(UpdatePhase::ready), version, package->size(), announced, std::nullopt};
  {
    std::lock_guard lock(state.mutex);
    state.pending_update = std::move(*release);
    state.downloaded_bytes = std::move(*package);
    state.status = ready;
  }
  emit_update_progress(app, ready);
  return ready;
}

Result<UpdateStatus> install_downloaded_update(const UpdaterApp& app, UpdateState& state, AfterInstall after) {
  if (update_is_busy(state)) return fail(ErrorCode::update_busy, kUpdateBusyMessage);
  UpdateRelease release;
  std::vector<uint8_t> package;
  {
    std::lock_guard lock(state.mutex);
    const bool ready = is_update_phase(state.status.state, UpdatePhase::ready);
    const bool retry = is_update_phase(state.status.state, UpdatePhase::failed) && state.pending_update && state.downloaded_bytes;
    if ((!ready && !retry) || !state.pending_update || !state.downloaded_bytes) {
      return fail(ErrorCode::update_not_ready, kUpdateNotReadyMessage);
    }
    release = std::move(*std::exchange(state.pending_update, std::nullopt));
    package = std::move(*std::exchange(state.downloaded_bytes, std::nullopt));
  }
  const uint64_t length = package.size();
  const UpdateStatus installing{update_state_text(UpdatePhase::installing), release.version, length, length, std::nullopt};
  emit_update_progress(app, set_update_status(state, installing));

  auto updater = build_updater(app);
  auto started = updater ? (*updater)->install(release, package, after)
                         : TextResult<void>(std::unexpected(std::move(updater.error())));
  if (started) return installing;

  const UpdateStatus failed{update_state_text(UpdatePhase::failed), release.version, length, length, std::string(kUpdateInstallerFailedMessage)};
  {
    std::lock_guard lock(state.mutex);
    state.pending_update = std::move(release);
    state.downloaded_bytes = std::move(package);
    state.status = failed;
  }
  emit_update_progress(app, failed);
  return fail(ErrorCode::update_failed, kUpdateInstallerFailedMessage);
}

}  // namespace korvelin
