/*
 * Carries out the helper's run as a fixed sequence: parse the request, wait for the parent
 * process, check for a release, compare versions, install. The sequence reaches the outside only
 * through ExitHelperOps, so it can run over other operations than the launcher's. In the
 * launcher's set, the check stores its updater and release in a shared session that the install
 * step then uses, so the check has to come first. The setup hook puts all this on the task runtime
 * and turns the outcome into the exit code.
 */
#include "update_exit/exit_helper.h"

#include "core/task_runtime.h"
#include "update_exit/shell_updater_app.h"
#include "updater/update_operations.h"

namespace korvelin {

// For example, "+0042:1.2.3" gives pid 42 and version "1.2.3". Later colons stay in the version,
// and "7:" is accepted with an empty version.
TextResult<ExitHelperRequest> parse_exit_helper_request(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return fail_text(kHelperInvalidRequest);
  std::string_view digits = text.substr(0, colon);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail_text(kHelperInvalidParentPid);
  uint64_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail_text(kHelperInvalidParentPid);
    pid = pid * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps pid within 32 bits before the next multiplication, so the
    // 64-bit value cannot wrap however many digits arrive.
    if (pid > UINT32_MAX) return fail_text(kHelperInvalidParentPid);
  }
  return ExitHelperRequest{static_cast<uint32_t>(pid), std::string(text.substr(colon + 1))};
}

std::optional<std::string> run_update_exit_helper(std::string_view text, const ExitHelperOps& ops,
                                                  std::chrono::milliseconds parent_wait) {
  auto request = parse_exit_helper_request(text);
  if (!request) return request.error();
  switch (ops.wait_for_parent(request->parent_pid, parent_wait)) {
    case platform::ProcessWait::ended: break;
    case platform::ProcessWait::cannot_wait: return std::string(kHelperCannotWait);
    case platform::ProcessWait::still_running: return std::string(kHelperParentStillRunning);
  }
  auto offered = ops.check();
  if (!offered) return offered.error();
  // No release on offer counts as success, so the exit code is 0 although nothing was installed.
  if (!*offered) return std::nullopt;
  // The comparison is on exact text, not on version order: a still newer release also ends the run
  // here.
  if (**offered != request->version) return std::string(kHelperReleaseChanged);
  if (auto installed = ops.download_and_install(); !installed) return installed.error();
  return std::nullopt;
}

}  // namespace korvelin

namespace korvelin {

ExitHelperOps launcher_exit_helper_ops(const UpdaterApp& app, std::stop_token stop) {
  // The updater and the release of the check live as long as the steps.
  struct Session {
    std::unique_ptr<Updater> updater;
    std::optional<UpdateRelease> release;
  };
  // Both lambdas hold the session, so copies of the returned ops share one updater and one
  // release.
  auto session = std::make_shared<Session>();
  ExitHelperOps ops;
  ops.wait_for_parent = platform::wait_for_process_exit;
  ops.check = [component = app.component, session, stop]() -> TextResult<std::optional<std::string>> {
    if (!component) return fail_text("no updater component");
    session->updater = KORVELIN_TRY(component->build(kUpdaterRequestLimit));
    std::optional<UpdateRelease> found = KORVELIN_TRY(session->updater->check(stop));
    if (!found) return std::nullopt;
    session->release = std::move(*found);
    return session->release->version;
  };
  ops.download_and_install = [session, stop]() -> TextResult<void> {
    if (!session->updater || !session->release) return fail_text("nothing was checked");
    // The helper shows no progress: chunks are not looked at.
    const std::vector<uint8_t> package =
        KORVELIN_TRY(session->updater->download(*session->release, [](uint64_t, std::optional<uint64_t>) {}, stop));
    // The hand-over of a closing launcher: nothing starts after the install.
    return session->updater->install(*session->release, package, AfterInstall::nothing);
  };
  return ops;
}

shell::SetupHook spawn_update_exit_helper(std::string request, std::chrono::milliseconds parent_wait) {
  return [request = std::move(request), parent_wait](const shell::AppHandle& app) -> TextResult<void> {
    // The hook returns before the task is done, so the task owns copies of everything it uses.
    task_runtime().spawn([updater = shell_updater_app(app), request, parent_wait](std::stop_token stop) {
      const ExitHelperOps ops = launcher_exit_helper_ops(updater, stop);
      updater.exit(run_update_exit_helper(request, ops, parent_wait) ? 1 : 0);
    });
    return {};
  };
}

}  // namespace korvelin
