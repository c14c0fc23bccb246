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

bool is_busy_update_state(std::string_view state) {
  return is_update_phase(state, UpdatePhase::checking) || is_update_phase(state, UpdatePhase::downloading) ||
         is_update_phase(state, UpdatePhase::installing);
}

bool update_is_busy(UpdateState& state) { return is_busy_update_state(update_status_snapshot(state).state); }

UpdateStatus set_update_status(UpdateState& state, const UpdateStatus& status) {
  std::lock_guard lock(state.mutex);
  state.status = status;
  return status;
}

void emit_update_progress(const UpdaterApp& app, const UpdateStatus& status) {
  if (!app.emit) return;
  try {
    app.emit(kUpdateProgressEvent, serialize_update_status(status));
  } catch (...) {
    // The stored status stays authoritative; update_status reads it.
  }
}

NativeError fail_update(const UpdaterApp& app, UpdateState& state, std::string_view message) {
  {
    std::lock_guard lock(state.mutex);
    state.pending_update.reset();
    state.downloaded_bytes.reset();
  }
  const UpdateStatus failed{update_state_text(UpdatePhase::failed), std::nullopt, std::nullopt, std::nullopt, std::string(message)};
  emit_update_progress(app, set_update_status(state, failed));
  return new_native_error(ErrorCode::update_failed, message);
}

}  // namespace korvelin
