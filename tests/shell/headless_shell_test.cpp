/*
 * Runs the shell's event loop without a real display and checks what the callbacks saw. A
 * ShellSetup collects states and callbacks and is moved into build_headless; start then runs the
 * setup hooks and reports page loads. Invocations and close or exit requests are made first and
 * take effect by the time pump returns, and its result tells whether the loop goes on. The
 * callbacks write into locals captured by reference, so those locals are declared before the app
 * and outlive it.
 */
#include <gtest/gtest.h>

#include "shell/headless_shell.h"

namespace korvelin::shell {
namespace {

struct Counter {
  int value = 0;
};

TEST(HeadlessShell, SetupSeesWindowsAndStatesAndInvocationsAreAnswered) {
  ShellSetup setup;
  // The first state of a type stays. The refused second one holds 0; had it replaced the 41, the
  // reply below would be "1", not "42".
  setup.states.manage(std::make_shared<Counter>(Counter{41}));
  EXPECT_FALSE(setup.states.manage(std::make_shared<Counter>()));  // one state per type
  std::vector<std::string> seen;
  setup.setup.push_back([&](const AppHandle& app) -> TextResult<void> {
    seen.push_back(app.window("main") ? "window" : "no window");
    app.state<Counter>()->value++;
    return {};
  });
  setup.on_page_load = [&](Window& w, PageLoadPhase phase) {
    seen.push_back(w.label() + (phase == PageLoadPhase::started ? " started" : " finished"));
  };
  setup.invoke_handler = [](Invocation& inv) {
    // Returning false leaves the answer to the shell, which rejects with its not-found text. Names
    // are compared by case, so "Known" ends up here.
    if (inv.command != "known") return false;
    inv.resolver.resolve_json(std::to_string(inv.app.state<Counter>()->value));
    inv.resolver.reject_text("ignored: answered once");
    return true;
  };
  auto app = HeadlessShell({{"main"}, std::nullopt}).build_headless(std::move(setup));
  ASSERT_TRUE(app->start({}));
  EXPECT_EQ(seen, (std::vector<std::string>{"window", "main started", "main finished"}));

  auto known = app->invoke("main", "known", Json::object());
  auto unknown = app->invoke("main", "Known", Json::object());
  app->pump();
  auto reply = known.get();
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "42");
  reply = unknown.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, "\"Command Known not found\"");
}

TEST(HeadlessShell, PreventedCloseAndExitKeepTheLoopRunning) {
  ShellSetup setup;
  // Both handlers read this by reference, so setting it between two pumps changes how the
  // installed handlers decide.
  bool allow = false;
  setup.on_window_event = [&](Window&, WindowEvent& e) {
    if (e.kind() == WindowEventKind::close_requested && !allow) {
      ASSERT_TRUE(e.prevent_close());
    }
  };
  std::vector<std::string> run_events;
  auto app = HeadlessShell({{"main"}, std::nullopt}).build_headless(std::move(setup));
  auto handler = [&](const AppHandle& handle, RunEvent& e) {
    if (e.kind() == RunEventKind::exit_requested) {
      run_events.push_back("exit_requested " + (e.exit_code() ? std::to_string(*e.exit_code()) : "none"));
      if (!allow) e.prevent_exit();
    }
    if (e.kind() == RunEventKind::exit) {
      run_events.push_back("exit");
      handle.emit("bye", "{}");
    }
  };
  ASSERT_TRUE(app->start(handler));
  app->request_close("main");
  app->request_exit(std::nullopt);
  // The close and the exit were both prevented, so the loop goes on and the window is still
  // listed.
  EXPECT_TRUE(app->pump());
  EXPECT_EQ(app->window_labels(), (std::vector<std::string>{"main"}));
  allow = true;
  app->handle().exit(3);
  // The exit with code 3 is still announced as a request first. Nobody prevents it this time, so
  // the exit event follows, and an event emitted from that last callback is still recorded.
  EXPECT_FALSE(app->pump());
  EXPECT_EQ(app->exit_code(), 3);
  EXPECT_EQ(run_events, (std::vector<std::string>{"exit_requested none", "exit_requested 3", "exit"}));
  EXPECT_EQ(app->emitted(), (std::vector<EmittedEvent>{{"bye", "{}"}}));
}

TEST(HeadlessShell, FailingSetupEndsRunWithItsText) {
  ShellSetup setup;
  setup.setup.push_back([](const AppHandle&) -> TextResult<void> { return fail_text("no icon"); });
  auto app = HeadlessShell({{"main"}, std::nullopt}).build_headless(std::move(setup));
  // The hook's error text comes back from run unchanged.
  auto result = app->run({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no icon");
}

}  // namespace
}  // namespace korvelin::shell
