#include "updater/update_state.h"

#include "core/json.h"

namespace korvelin {
namespace {

template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

std::shared_ptr<UpdateState> new_update_state() { return std::make_shared<UpdateState>(); }

std::string serialize_update_status(const UpdateStatus& status) {
  OrderedJson json = OrderedJson::object();
  json["state"] = status.state;
  json["version"] = optional_json(status.version);
  json["bytesReceived"] = optional_json(status.bytes_received);
  json["totalBytes"] = optional_json(status.total_bytes);
  json["error"] = optional_json(status.error);
  return to_compact_json(json);
}

UpdateStatus update_status_snapshot(UpdateState& state) {
  std::lock_guard lock(state.mutex);
  return state.status;
}

bool update_is_busy(UpdateState& state) {
  const auto current = update_status_snapshot(state).state;
  return current == kUpdateStateChecking || current == kUpdateStateDownloading || current == kUpdateStateInstalling;
}

UpdateStatus set_update_status(UpdateState& state, const UpdateStatus& status) {
  std::lock_guard lock(state.mutex);
  state.status = status;
  return status;
}

void emit_update_progress(const shell::AppHandle& app, const UpdateStatus& status) {
  if (app) app.emit(kUpdateProgressEvent, serialize_update_status(status));
}

Result<UpdateStatus> install_downloaded_update(const shell::AppHandle& app, UpdateState& state) {
  if (update_is_busy(state)) return fail("update_busy", kUpdateBusyMessage);
  PendingUpdate release;
  std::vector<uint8_t> package;
  UpdateInstaller installer;
  {
    std::lock_guard lock(state.mutex);
    const bool ready = state.status.state == kUpdateStateReady;
    const bool retry = state.status.state == kUpdateStateFailed && state.pending_update && state.downloaded_bytes;
    if ((!ready && !retry) || !state.pending_update || !state.downloaded_bytes) {
      return fail("update_not_ready", kUpdateNotReadyMessage);
    }
    release = std::move(*std::exchange(state.pending_update, std::nullopt));
    package = std::move(*std::exchange(state.downloaded_bytes, std::nullopt));
    installer = state.installer;
  }
  const uint64_t length = package.size();
  UpdateStatus installing{kUpdateStateInstalling, release.version, length, length, std::nullopt};
  emit_update_progress(app, set_update_status(state, installing));

  auto started = installer ? installer(release, package) : std::unexpected(std::string("no updater component"));
  if (started) return installing;

  UpdateStatus failed{kUpdateStateFailed, release.version, length, length, kUpdateInstallerFailedMessage};
  {
    std::lock_guard lock(state.mutex);
    state.pending_update = std::move(release);
    state.downloaded_bytes = std::move(package);
    state.status = failed;
  }
  emit_update_progress(app, failed);
  return fail("update_failed", kUpdateInstallerFailedMessage);
}

}  // namespace korvelin
