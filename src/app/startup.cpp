/*
 * Takes the process from its first step to its exit code. run picks the mode from the environment,
 * and each mode builds a context on a separate thread, fills a ShellSetup, and hands both to the
 * shell, whose loop gives the exit code. Failures travel back as StartupFailure values and are
 * printed once in run. The order matters: the helper variable is taken before other work, managed
 * states are registered before the shell is built, and tasks are stopped after the mode function
 * has returned.
 */
#include "app/startup.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <optional>
#include <source_location>
#include <string_view>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/api_origin.h"
#include "app/updater_host.h"
#include "commands/dispatcher.h"
#include "config/app_config.h"
#include "config/asset_table.h"
#include "core/json.h"
#include "core/log.h"
#include "core/task_runtime.h"
#include "security/destination_folder.h"
#include "security/path_text.h"
#include "update_exit/exit_helper.h"
#include "update_exit/exit_update.h"
#include "updater/https_updater.h"
#include "updater/update_state.h"

namespace korvelin {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kTaskStopLimit{2000};

// Text that is not valid UTF-8 counts as absent, while an empty value counts as present. The value
// is copied because the pointer from getenv may not outlive a later unsetenv.
std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !decode_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Start-up trace points: tracing is disabled, the detail is dropped.
void trace_point() { [[maybe_unused]] OrderedJson detail = OrderedJson::object(); }

// Shared between build_context_on_thread, on whose stack it lives, and the builder thread. Its
// fields need no lock because the creator reads the results only after joining the thread.
struct ContextThread {
  std::function<TextResult<GeneratedContext>()> build;
  std::source_location site;
  std::optional<GeneratedContext> context;
  bool failed = false;
};

// "src/app/startup.cpp:152": the site inside the source tree.
std::string site_text(const std::source_location& site) {
  std::string_view file = site.file_name();
  // The search runs from the end, so an outer folder of the same name does no harm:
  // "/work/src/demo/src/app/startup.cpp" gives "src/app/startup.cpp".
  if (auto at = file.rfind("src/"); at != std::string_view::npos) file.remove_prefix(at);
  return std::string(file) + ":" + std::to_string(site.line());
}

void* context_thread_body(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  std::string failure;
  // Nothing may be thrown out of a thread's start function, as that would terminate the process.
  // An exception therefore becomes an ordinary failure with a fixed text.
  try {
    auto built = job->build();
    if (built) {
      job->context = std::move(*built);
      return nullptr;
    }
    failure = built.error();
  } catch (...) {
    failure = "unexpected failure";
  }
  // The failing build names the site that asked for it, which tells the
  // normal mode's build from the helper mode's.
  diag_line("application context failed at " + site_text(job->site) + ": " + failure);
  job->failed = true;
  return nullptr;
}

std::expected<HttpClient, StartupFailure> build_client(HttpProfile profile, const HttpWiring& wiring) {
  auto client = HttpClient::create(http_profile_options(profile, wiring));
  if (!client) return std::unexpected(StartupFailure{std::string(http_client_failure_text(profile)) + ": " + client.error()});
  return std::move(*client);
}

// The updater component over the context's "updater" settings.
std::shared_ptr<UpdaterComponent> updater_for(const GeneratedContext& context, const StartupOptions& options) {
  auto settings = context.config.plugins.find("updater");
  // A context without "updater" settings still gets a component, made from a default OrderedJson
  // value.
  return new_https_updater_component(launcher_updater_host(
      settings == context.config.plugins.end() ? OrderedJson() : settings->second, options.wiring));
}

// Each mode asks for the context from its own site.
std::expected<GeneratedContext, StartupFailure> context_for(
    const StartupOptions& options, std::source_location site = std::source_location::current()) {
  // The site is passed on explicitly. Left to the default argument, it would name this function
  // for both modes.
  if (options.build_context) return build_context_on_thread(options.build_context, site);
  return build_context_on_thread([] { return build_generated_context(embedded_asset_table()); }, site);
}

}  // namespace

bool stop_remaining_tasks(std::chrono::milliseconds limit) {
  // The shutdown joins the workers, so it runs beside this thread: a task
  // that does not end in time is dropped with the process.
  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  std::thread([stopped] {
    task_runtime().shutdown();
    stopped->set_value();
  }).detach();
  return done.wait_for(limit) == std::future_status::ready;
}

std::expected<ModeChoice, StartupFailure> take_process_mode() {
  auto request = unicode_env(kHelperVariable);
  // The variable goes before anything else starts, so a process launched from this one does not
  // inherit it and become a helper as well. If it cannot be removed, start-up stops.
  if (::unsetenv(kHelperVariable) != 0) {
    return std::unexpected(StartupFailure{std::string("failed to remove ") + kHelperVariable +
                                          " from the environment: " + std::strerror(errno)});
  }
  if (request) return ModeChoice{ProcessMode::helper, std::move(*request)};
  return ModeChoice{};
}

std::string default_zel_root() {
  const char* home = std::getenv("HOME");
  // Without HOME the result is "/zel".
  return std::string(home ? home : "") + "/zel";
}

std::expected<std::string, StartupFailure> resolve_zel_root() {
  // An empty KORVELIN_ZEL_ROOT is present, so it goes to validation as it is and the default is
  // not used.
  const std::string text = unicode_env(kZelRootVariable).value_or(default_zel_root());
  auto folder = validate_destination_folder(text);
  if (!folder) {
    return std::unexpected(StartupFailure{"valid KORVELIN_ZEL_ROOT native configuration: " + debug_text(folder.error())});
  }
  return std::move(*folder);
}

std::expected<std::shared_ptr<ApiState>, StartupFailure> build_api_state(std::string_view origin_url,
                                                                         const HttpWiring& wiring) {
  // The origin is checked before any client is built, so a bad one fails early and with its own
  // text.
  auto origin = check_production_origin(origin_url);
  if (!origin) return std::unexpected(StartupFailure{origin.error()});
  HttpClient api = KORVELIN_TRY(build_client(HttpProfile::api, wiring));
  HttpClient catalog = KORVELIN_TRY(build_client(HttpProfile::catalog, wiring));
  HttpClient download = KORVELIN_TRY(build_client(HttpProfile::download, wiring));
  HttpClient event = KORVELIN_TRY(build_client(HttpProfile::event_stream, wiring));
  std::string zel_root = KORVELIN_TRY(resolve_zel_root());
  // The built-in origin names the production service; a different one (a
  // test build's) labels its sessions as local development, and so do clients
  // wired to send the origin's host elsewhere (the local demo's simulator).
  auto production = check_production_origin(production_api_origin());
  const bool redirected = !wiring.connect_to.empty();
  return std::make_shared<ApiState>(*origin, redirected ? std::string() : production.value_or(std::string()),
                                    ApiClients{std::move(api), std::move(catalog), std::move(download),
                                               std::move(event)},
                                    std::move(zel_root));
}

std::expected<GeneratedContext, StartupFailure> build_context_on_thread(
    std::function<TextResult<GeneratedContext>()> build, std::source_location site) {
  ContextThread job{std::move(build), site, std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  // pthread_create returns its error number and does not set errno, so the message below is made
  // from the returned value.
  const int created = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (created != 0) {
    return std::unexpected(StartupFailure{std::string("unable to create thread with 8MiB stack: ") + std::strerror(created)});
  }
  // The join must come before any read of job and before this function returns, since the thread
  // writes into this stack frame.
  pthread_join(thread, nullptr);
  // The detail was already printed by the builder thread. The caller gets only a general text,
  // with exit code 101 in place of the usual 1.
  if (job.failed || !job.context) {
    return std::unexpected(
        StartupFailure{"the generated application context failed during its creation", kContextFailureExitCode});
  }
  return std::move(*job.context);
}

// Builds the API state before the context, so a bad origin, client or root folder ends start-up
// without paying for the context. Everything after that fills the setup, which build then
// consumes.
std::expected<int, StartupFailure> run_normal_mode(const StartupOptions& options) {
  sweep_update_leftovers();
  const std::string origin_url =
      options.production_origin_url.empty() ? std::string(production_api_origin()) : options.production_origin_url;
  std::shared_ptr<ApiState> state = KORVELIN_TRY(build_api_state(origin_url, options.wiring));
  trace_point();

  GeneratedContext context = KORVELIN_TRY(context_for(options));
  trace_point();

  shell::ShellSetup setup;
  setup.on_page_load = on_page_load;
  setup.dialog_component = true;
  // The updater reads its settings from the context, so this has to happen before the context is
  // moved into make_shell.
  setup.components.manage(updater_for(context, options));
  // The setup hook looks this state up through the application handle and aborts when it is
  // missing, so it is registered before build.
  setup.states.manage(state);
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.setup.push_back(make_app_setup_hook(options.services));
  setup.on_window_event = on_window_event;
  setup.invoke_handler = handle_ipc_invoke;

  auto shell = options.make_shell(std::move(context), ProcessMode::normal);
  auto app = shell->build(std::move(setup));
  if (!app) return std::unexpected(StartupFailure{"error while building Korvelin Launcher: " + app.error()});
  trace_point();

  auto code = (*app)->run(make_run_event_handler(options.services));
  if (!code) return std::unexpected(StartupFailure{"error while running Korvelin Launcher: " + code.error()});
  return *code;
}

// Runs the update-exit helper. It registers the updater component and the helper's own setup hook,
// but no API state, window hooks or invoke handler, so code that looks up those states must not
// run in this mode.
std::expected<int, StartupFailure> run_helper_mode(const StartupOptions& options, std::string request) {
  sweep_update_leftovers();
  GeneratedContext context = KORVELIN_TRY(context_for(options));
  // Cleared before the context moves into the shell, which therefore sees no configured window.
  context.config.windows.clear();

  shell::ShellSetup setup;
  setup.components.manage(updater_for(context, options));
  setup.setup.push_back(spawn_update_exit_helper(std::move(request), options.helper_parent_wait));

  auto shell = options.make_shell(std::move(context), ProcessMode::helper);
  auto app = shell->build(std::move(setup));
  if (!app) return std::unexpected(StartupFailure{"could not initialize existing updater host: " + app.error()});
  // The empty handler leaves exit requests alone; the holding back done in normal mode does not
  // apply here.
  auto code = (*app)->run({});
  if (!code) return std::unexpected(StartupFailure{"could not initialize existing updater host: " + code.error()});
  return *code;
}

void run(const StartupOptions& options) {
  // The lambda gives early failures a place to return to. It also ends the mode function's locals,
  // the shell and application among them, before the tasks are stopped below.
  auto outcome = [&]() -> std::expected<int, StartupFailure> {
    ModeChoice mode = KORVELIN_TRY(take_process_mode());
    if (mode.mode == ProcessMode::helper) return run_helper_mode(options, std::move(mode.request));
    return run_normal_mode(options);
  }();
  if (!outcome) diag_line(outcome.error().text);
  // A context failure exits with 101 and other start-up failures with 1, unless they set a code of
  // their own.
  const int code = outcome ? *outcome : outcome.error().exit_code;
  [[maybe_unused]] const bool all_stopped = stop_remaining_tasks(kTaskStopLimit);
#if defined(__SANITIZE_ADDRESS__)
  // The exit below skips the leak check of the sanitizer build; with the
  // application and its tasks gone, nothing of theirs may be left.
  if (all_stopped) __lsan_do_leak_check();
#endif
  // _Exit runs no static destructors or exit handlers, so a task still running past the limit
  // cannot meet destroyed globals. It need not flush stdio either, hence the explicit flush of all
  // output streams.
  std::fflush(nullptr);
  std::_Exit(code);
}

void launcher_main(const StartupOptions& options) {
  trace_point();
  run(options);
}

}  // namespace korvelin
