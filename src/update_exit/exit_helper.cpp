#include "update_exit/exit_helper.h"

#include "core/task_runtime.h"

namespace korvelin {

std::expected<ExitHelperRequest, std::string> parse_exit_helper_request(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected(std::string(kHelperInvalidRequest));
  std::string_view digits = text.substr(0, colon);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(std::string(kHelperInvalidParentPid));
  uint64_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(std::string(kHelperInvalidParentPid));
    pid = pid * 10 + static_cast<uint64_t>(c - '0');
    if (pid > UINT32_MAX) return std::unexpected(std::string(kHelperInvalidParentPid));
  }
  return ExitHelperRequest{static_cast<uint32_t>(pid), std::string(text.substr(colon + 1))};
}

std::optional<std::string> run_update_exit_helper(std::string_view text, const ExitHelperOps& ops) {
  auto request = parse_exit_helper_request(text);
  if (!request) return request.error();
  switch (ops.wait_for_parent(request->parent_pid, kHelperParentWait)) {
    case platform::ProcessWait::ended: break;
    case platform::ProcessWait::cannot_wait: return std::string(kHelperCannotWait);
    case platform::ProcessWait::still_running: return std::string(kHelperParentStillRunning);
  }
  auto offered = ops.check();
  if (!offered) return offered.error();
  if (!*offered) return std::nullopt;
  if (**offered != request->version) return std::string(kHelperReleaseChanged);
  if (auto installed = ops.download_and_install(); !installed) return installed.error();
  return std::nullopt;
}

}  // namespace korvelin

namespace korvelin {

shell::SetupHook spawn_update_exit_helper(std::string request) {
  return [request = std::move(request)](const shell::AppHandle& app) -> shell::ShellStatus {
    task_runtime().spawn([app, request](std::stop_token) {
      // Without an updater component there is nothing the helper could
      // install: it reports failure through its exit code.
      ExitHelperOps ops;
      ops.wait_for_parent = platform::wait_for_process_exit;
      ops.check = []() -> std::expected<std::optional<std::string>, std::string> {
        return std::unexpected(std::string("no updater component"));
      };
      app.exit(run_update_exit_helper(request, ops) ? 1 : 0);
    });
    return {};
  };
}

}  // namespace korvelin
