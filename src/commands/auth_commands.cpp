#include "commands/auth_commands.h"

#include "api/state/api_state.h"
#include "api/auth/sign_in.h"

namespace korvelin {

namespace {

void answer_view(CommandCall& call, Result<SessionView> view) {
  if (!view) return call.reject(std::move(view.error()));
  call.resolve_json(session_view_json(*view));
}

}  // namespace

void auth_login_command(CommandCall& call) {
  const Json* value = call.value("input");
  if (value == nullptr) return;
  auto input = decode_login_input(*value);
  if (!input) return call.reject_argument("input", "expected {username, password, deviceName} as texts");
  auto state = call.state<ApiState>();
  if (!state) return;
  answer_view(call, auth_login(*state, *input, call.stop()));
}

void auth_register_command(CommandCall& call) {
  auto username = call.text("username");
  if (!username) return;
  auto email = call.text("email");
  if (!email) return;
  auto password = call.text("password");
  if (!password) return;
  auto device_name = call.text("deviceName");
  if (!device_name) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  answer_view(call, auth_register(*state, {std::move(*username), std::move(*email), std::move(*password),
                                           std::move(*device_name)},
                                  call.stop()));
}

void auth_current_command(CommandCall& call) {
  auto state = call.state<ApiState>();
  if (!state) return;
  auto current = auth_current(*state, call.stop());
  if (!current) return call.reject(std::move(current.error()));
  if (!*current) return call.resolve_null();
  call.resolve_json(session_view_json(**current));
}

void auth_logout_command(CommandCall& call) {
  auto state = call.state<ApiState>();
  if (!state) return;
  call.answer(auth_logout(*state, call.stop()));
}

void auth_change_password_command(CommandCall& call) {
  auto password = call.text("password");
  if (!password) return;
  auto state = call.state<ApiState>();
  if (!state) return;
  answer_view(call, auth_change_password(*state, *password, call.stop()));
}

}  // namespace korvelin
