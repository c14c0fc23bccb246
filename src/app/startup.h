#pragma once

// Process start: the choice between normal and update-exit helper mode, and
// everything each mode builds before it hands control to the shell's loop.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "api/state/api_state.h"
#include "api/net/http_client.h"
#include "app/hooks.h"
#include "config/generated_context.h"
#include "core/error.h"
#include "shell/shell.h"
#include "update_exit/exit_helper.h"

namespace korvelin {

inline constexpr const char* kHelperVariable = "KORVELIN_UPDATE_EXIT_HELPER";
inline constexpr const char* kZelRootVariable = "KORVELIN_ZEL_ROOT";
inline constexpr int kContextFailureExitCode = 101;

struct StartupFailure {
  std::string text;
  int exit_code = 1;
};

enum class ProcessMode { normal, helper };

struct ModeChoice {
  ProcessMode mode = ProcessMode::normal;
  std::string request;  // the helper's request text
};

// Reads the helper variable and removes it from the environment, whatever it
// held. Valid UTF-8 text (the empty text too) selects helper mode.
std::expected<ModeChoice, StartupFailure> take_process_mode();

// "$HOME/zel".
std::string default_zel_root();
// The zel root folder: KORVELIN_ZEL_ROOT (or the default when it is absent or
// not UTF-8) through the destination-folder rules. Never falls back.
std::expected<std::string, StartupFailure> resolve_zel_root();

// The four clients and the shared state over a checked origin text.
std::expected<std::shared_ptr<ApiState>, StartupFailure> build_api_state(std::string_view origin_url,
                                                                         const HttpWiring& wiring);

// Builds the application context on its own thread with an 8 MiB stack and
// waits for it. A failed build is reported on standard error with `site`, the
// place that asked for the context, and fails with exit code 101.
std::expected<GeneratedContext, StartupFailure> build_context_on_thread(
    std::function<TextResult<GeneratedContext>()> build,
    std::source_location site = std::source_location::current());

// Makes the shell of the given mode over the built context.
using ShellFactory = std::function<std::unique_ptr<shell::Shell>(GeneratedContext context, ProcessMode mode)>;

struct StartupOptions {
  ShellFactory make_shell;
  HookServices services;
  HttpWiring wiring;                     // tests and the local demo build only
  std::string production_origin_url;     // empty: the built-in origin
  std::function<TextResult<GeneratedContext>()> build_context;  // empty: the built-in one
  std::chrono::milliseconds helper_parent_wait = kHelperParentWait;  // shorter in tests of the helper process only
};

// The whole normal mode after the mode choice; answers the loop's exit code.
std::expected<int, StartupFailure> run_normal_mode(const StartupOptions& options);
std::expected<int, StartupFailure> run_helper_mode(const StartupOptions& options, std::string request);

// Asks every task of the process's runtime to stop and waits up to `limit`
// for them to end; true when all did. The runtime runs no task afterwards.
bool stop_remaining_tasks(std::chrono::milliseconds limit);

// Chooses the mode, runs it, stops the tasks still running and ends the
// process with the mode's exit code; a start-up failure is written to
// standard error first.
[[noreturn]] void run(const StartupOptions& options);

[[noreturn]] void launcher_main(const StartupOptions& options);

}  // namespace korvelin
