#include "commands/download_commands.h"

#include <memory>

#include "api/state/api_state.h"
#include "api/downloads/download_content.h"
#include "api/downloads/download_history.h"
#include "api/downloads/download_input.h"
#include "api/state/download_slot.h"
#include "api/downloads/destinations.h"
#include "security/path_text.h"
#include "shell/folder_picker.h"

namespace korvelin {
namespace {

// The one answer of a folder choice. The picker calls back exactly once; a
// picker that drops the callback unanswered (its dialog went away with the
// application) leaves this to answer that the picker failed.
class PendingFolderChoice {
 public:
  PendingFolderChoice(shell::InvokeResolver resolver, std::shared_ptr<ApiState> state)
      : resolver_(std::move(resolver)), state_(std::move(state)) {}
  PendingFolderChoice(const PendingFolderChoice&) = delete;
  PendingFolderChoice& operator=(const PendingFolderChoice&) = delete;
  ~PendingFolderChoice() {
    if (!resolver_.answered()) reject(new_native_error(ErrorCode::native_unavailable, kPickerUnavailableMessage));
  }

  void finish(const std::optional<shell::FolderPickerAnswer>& answer) {
    using Kind = shell::FolderPickerAnswer::Kind;
    if (!answer) return reject(new_native_error(ErrorCode::native_unavailable, kPickerUnavailableMessage));
    if (answer->kind == Kind::dismissed) return resolver_.resolve_json("null");
    const auto kind = answer->kind == Kind::uri ? PickedFolder::Kind::uri : PickedFolder::Kind::path;
    auto chosen = accept_picked_folder(state_->folder_selection, PickedFolder{kind, answer->value});
    if (!chosen) return reject(std::move(chosen.error()));
    resolver_.resolve_json(to_compact_json(Json(*chosen)));
  }

 private:
  void reject(NativeError error) { resolver_.reject_json(to_compact_json(native_error_to_json(std::move(error)))); }

  shell::InvokeResolver resolver_;
  std::shared_ptr<ApiState> state_;
};

}  // namespace

void download_zel_root_command(CommandCall& call) {
  auto state = call.state<ApiState>();
  if (!state) return;
  call.resolve_json(to_compact_json(Json(lossy_path_text(state->zel_root))));
}

// The command's task only hands the request to the picker and returns: the
// dialog runs on the main thread and the answer arrives through the
// callback, so no worker thread waits for the user.
void download_choose_folder_command(CommandCall& call) {
  auto title = call.text("title");
  if (!title) return;
  auto start = call.optional_text("startFolder");
  if (!start) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  auto pending = std::make_shared<PendingFolderChoice>(call.resolver(), state);
  auto picker = call.app().folder_picker();
  if (!picker) return;  // `pending` answers that the picker is unavailable
  picker->pick_folder(shell::FolderPickerRequest{cut_picker_title(*title), call.window_label(),
                                                 picker_start_folder(destination_roots(*state), *start)},
                      [pending](std::optional<shell::FolderPickerAnswer> answer) { pending->finish(answer); });
}

void download_content_command(CommandCall& call) {
  const Json* value = call.value("input");
  if (!value) return;
  auto input = decode_download_input(*value);
  if (!input) return call.reject_argument("input", input.error());
  auto state = call.state<ApiState>();
  if (!state) return;
  auto record = download_content(*state, *input, call.stop());
  if (!record) return call.reject(std::move(record.error()));
  std::string out;
  serialize_download_record(*record, out);
  call.resolve_json(std::move(out));
}

void download_cancel_command(CommandCall& call) {
  auto request_id = call.text("requestId");
  if (!request_id) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  call.answer(cancel_download(*state, *request_id));
}

void download_history_command(CommandCall& call) {
  if (!call.state<ApiState>()) return;  // managed, not used
  auto records = load_download_history();
  if (!records) return call.reject(std::move(records.error()));
  call.resolve_json(serialize_download_history(*records));
}

}  // namespace korvelin
