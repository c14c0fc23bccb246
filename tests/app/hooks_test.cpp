#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "api/state/download_slot.h"
#include "app/hooks.h"
#include "shell/headless_shell.h"
#include "support/api_state_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

const shell::WindowIcon kIcon{1, 1, {1, 2, 3, 4}};

struct Launcher {
  explicit Launcher(shell::HeadlessConfig config = {{"main"}, kIcon}) {
    services.spawn_event_stream = [this](std::shared_ptr<ApiState>) {
      ++streams_started;
      return runtime.spawn([](std::stop_token stop) { sleep_for(stop, 1h); });
    };
    services.publish_signed_out = [this](ApiState&) { ++signed_out; };
    shell::ShellSetup setup;
    setup.states.manage(api_state);
    setup.states.manage(new_update_state());
    setup.states.manage(exit_state);
    setup.setup.push_back(make_app_setup_hook(services));
    setup.on_window_event = on_window_event;
    setup.on_page_load = on_page_load;
    app = shell::HeadlessShell(std::move(config)).build_headless(std::move(setup));
  }

  TextResult<void> start() { return app->start(make_run_event_handler(services)); }

  // Serves the loop until it ends; the update-on-exit task asks for the exit
  // from a worker thread.
  bool pump_until_ended() {
    for (int i = 0; i < 5000 && app->pump(); ++i) std::this_thread::sleep_for(1ms);
    return app->ended();
  }

  TaskRuntime runtime;
  std::shared_ptr<ApiState> api_state = testing::make_test_api_state();
  std::shared_ptr<ExitUpdateState> exit_state = std::make_shared<ExitUpdateState>();
  std::atomic<int> streams_started{0};
  std::atomic<int> signed_out{0};
  HookServices services;
  std::unique_ptr<shell::HeadlessApp> app;
};

TEST(SetupHook, StoresTheHandleStartsOneStreamAndSetsTheIcon) {
  Launcher l;
  ASSERT_TRUE(l.start());
  EXPECT_TRUE(static_cast<bool>(*l.api_state->event_sink.lock().value()));
  EXPECT_EQ(l.streams_started, 1);
  EXPECT_EQ(l.app->window_icon("main"), kIcon);

  // A second run on the same state keeps the running stream.
  auto hook = make_app_setup_hook(l.services);
  ASSERT_TRUE(hook(l.app->handle()));
  EXPECT_EQ(l.streams_started, 1);
}

// The state keeps only a weak way to the application: once the application
// is dropped (without an exit), nothing keeps the state alive and a late
// event goes nowhere.
TEST(SetupHook, DroppingTheApplicationFreesTheState) {
  Launcher l;
  ASSERT_TRUE(l.start());
  EventSink sink = *l.api_state->event_sink.lock().value();
  std::weak_ptr<ApiState> state = l.api_state;
  l.api_state.reset();
  ASSERT_FALSE(state.expired());
  l.app.reset();
  EXPECT_TRUE(state.expired());
  sink("launcher-late-event", "{}");
}

TEST(SetupHook, FailuresNameWhatIsMissing) {
  struct Case {
    shell::HeadlessConfig config;
    std::optional<std::string> icon_failure;
    std::string expected;
  };
  const Case cases[] = {
      {{{"main"}, std::nullopt}, std::nullopt, "Korvelin Launcher default window icon is unavailable"},
      {{{"other"}, kIcon}, std::nullopt, "Korvelin Launcher main window is unavailable"},
      {{{"main"}, kIcon}, "icon rejected by the window system", "icon rejected by the window system"},
  };
  for (const auto& c : cases) {
    Launcher l(c.config);
    if (c.icon_failure) l.app->fail_set_icon(*c.icon_failure);
    auto started = l.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.expected);
    // The stream was started before the icon checks.
    EXPECT_EQ(l.streams_started, 1);
  }
}

TEST(WindowHooks, CloseIsHeldBackUntilTheUpdateOnExitEndsTheLauncher) {
  Launcher l;
  ASSERT_TRUE(l.start());
  auto window = l.app->handle().window("main");
  ASSERT_TRUE(window);
  shell::WindowEvent close(shell::WindowEventKind::close_requested);
  on_window_event(*window, close);
  EXPECT_TRUE(close.close_prevented());
  shell::WindowEvent focus(shell::WindowEventKind::focused);
  on_window_event(*window, focus);  // ignored
  l.app->request_close("main");  // starts nothing new
  ASSERT_TRUE(l.pump_until_ended());
  EXPECT_EQ(l.app->exit_code(), 0);
  EXPECT_TRUE(l.exit_state->started);
  EXPECT_TRUE(l.exit_state->exit_allowed);
  // Final exit: signed out once, event stream stopped.
  EXPECT_EQ(l.signed_out, 1);
  EXPECT_FALSE(l.api_state->event_owner.lock().value()->has_value());
  EXPECT_FALSE(static_cast<bool>(*l.api_state->event_sink.lock().value()));
}

TEST(RunEvents, ExitRequestsByCode) {
  {
    Launcher l;
    ASSERT_TRUE(l.start());
    l.app->request_exit(1);  // never held back
    EXPECT_FALSE(l.app->pump());
    EXPECT_EQ(l.app->exit_code(), 1);
    EXPECT_FALSE(l.exit_state->started);
  }
  {
    Launcher l;
    ASSERT_TRUE(l.start());
    l.exit_state->started = true;  // an update on exit is already under way
    l.app->request_exit(std::nullopt);
    l.app->request_exit(0);
    EXPECT_TRUE(l.app->pump());
    l.exit_state->exit_allowed = true;
    l.app->request_exit(std::nullopt);
    EXPECT_FALSE(l.app->pump());
    EXPECT_EQ(l.app->exit_code(), 0);
    EXPECT_EQ(l.signed_out, 1);
  }
}

TEST(RunEvents, PoisonedEventOwnerAtExitOnlySkipsTheAbort) {
  Launcher l;
  ASSERT_TRUE(l.start());
  l.api_state->event_owner.poison_for_testing();
  l.app->request_exit(2);
  EXPECT_FALSE(l.app->pump());
  EXPECT_EQ(l.signed_out, 1);
}

TEST(RunEvents, FinalExitSendsTheSignedOutViewsOnceMore) {
  Launcher l;
  l.services.publish_signed_out = launcher_hook_services().publish_signed_out;
  ASSERT_TRUE(l.start());
  l.app->request_exit(5);
  EXPECT_FALSE(l.app->pump());
  const auto events = l.app->emitted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "maintenance-state");
  EXPECT_EQ(events[0].payload_json, R"({"revision":1,"authenticated":false,"state":null})");
  EXPECT_EQ(events[1].event, "content-state");
  EXPECT_EQ(events[1].payload_json,
            R"({"revision":1,"authEpoch":1,"authenticated":false,"recovery":false,"state":null})");
}

// The final exit ends a running download as a sign-out does, and leaves
// nothing that keeps the state alive once the application is gone: no
// cycle through the shell, the event stream's handle or the event sink.
TEST(RunEvents, FinalExitCancelsARunningDownloadAndFreesTheState) {
  Launcher l;
  std::weak_ptr<ApiState> state = l.api_state;
  {
    auto claim = take_download_slot(l.api_state->download_state, "request-1");
    ASSERT_TRUE(claim);
    ASSERT_TRUE(l.start());
    EXPECT_FALSE(claim->cancel().has_changed());
    l.app->request_exit(3);
    EXPECT_FALSE(l.app->pump());
    EXPECT_TRUE(claim->cancel().has_changed());
  }
  l.api_state.reset();
  l.app.reset();
  EXPECT_TRUE(state.expired());
}

}  // namespace
}  // namespace korvelin
