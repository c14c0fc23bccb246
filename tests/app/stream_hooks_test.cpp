// The launcher's own hook services with the real event stream: the setup
// hook starts one stream task, and the final exit ends it while its request
// is open.

#include <gtest/gtest.h>

#include "app/hooks.h"
#include "shell/headless_shell.h"
#include "sim/event_stream_routes.h"
#include "support/signin_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;

TEST(StreamHooks, SetupStartsTheStreamAndTheFinalExitEndsItsOpenRequest) {
  testing::SignInWorld world;
  testing::EventStreamModel events;
  events.install(*world.server);
  std::shared_ptr<ApiState> state(world.new_state());
  // Only the abort can end this request in time: 65 s between reads, no overall limit.
  state->event_http = HttpClient::event_stream(world.server->wiring()).value();
  state->auth_watch.send(std::string("token-1"));

  const HookServices services = launcher_hook_services();
  shell::ShellSetup setup;
  setup.states.manage(state);
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.setup.push_back(make_app_setup_hook(services));
  auto app = shell::HeadlessShell({{"main"}, shell::WindowIcon{1, 1, {1, 2, 3, 4}}}).build_headless(std::move(setup));
  ASSERT_TRUE(app->start(make_run_event_handler(services)));

  const TaskHandle task = state->event_owner.lock().value()->value();
  ASSERT_TRUE(events.wait_for_live_streams(1, 20s));
  app->request_exit(1);
  EXPECT_FALSE(app->pump());
  EXPECT_TRUE(task.wait_for(20s));
  EXPECT_FALSE(state->auth_watch.borrow().has_value());
  EXPECT_FALSE(state->event_owner.lock().value()->has_value());
}

}  // namespace
}  // namespace korvelin
