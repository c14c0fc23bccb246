// Whether the launcher starts again after an install: the window's
// update_install asks for it (the user waits for the launcher to come back);
// the update on exit and its helper copy do not (the user closed it).

#include <gtest/gtest.h>

#include <chrono>

#include "commands/dispatcher.h"
#include "shell/headless_shell.h"
#include "support/fake_updater.h"
#include "update_exit/exit_helper.h"
#include "update_exit/exit_update.h"
#include "update_exit/shell_updater_app.h"
#include "updater/update_operations.h"

namespace korvelin {
namespace {

TEST(AfterInstall, OnlyTheWindowsInstallStartsTheLauncherAgain) {
  auto script = std::make_shared<testing::FakeUpdaterScript>();
  script->check_answer = std::optional(testing::fake_release(KORVELIN_NEXT_VERSION));
  script->download_answer = std::vector<uint8_t>{1, 2, 3};
  auto state = new_update_state();
  shell::ShellSetup setup;
  setup.components.manage(testing::fake_updater_component(script));
  setup.states.manage(state);
  setup.invoke_handler = handle_ipc_invoke;
  auto app = shell::HeadlessShell({{"main"}, std::nullopt}).build_headless(std::move(setup));
  ASSERT_TRUE(app->start({}));
  // A successful install leaves "installing" (the process would have ended).
  auto make_ready = [&] {
    set_update_status(*state, {"idle", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_TRUE(check_for_updates(shell_updater_app(app->handle()), *state));
    ASSERT_TRUE(download_update(shell_updater_app(app->handle()), *state));
    script->install_after.reset();
  };

  make_ready();
  auto reply = app->invoke("main", "update_install", Json::object());
  while (reply.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) app->pump();
  EXPECT_TRUE(reply.get().ok);
  EXPECT_EQ(script->install_after, AfterInstall::start_launcher);

  make_ready();
  ASSERT_TRUE(launcher_exit_update_ops(shell_updater_app(app->handle()), state).install_downloaded());
  EXPECT_EQ(script->install_after, AfterInstall::nothing);

  script->install_after.reset();
  const ExitHelperOps helper = launcher_exit_helper_ops(shell_updater_app(app->handle()), {});
  ASSERT_TRUE(helper.check());
  ASSERT_TRUE(helper.download_and_install());
  EXPECT_EQ(script->install_after, AfterInstall::nothing);
  EXPECT_EQ(script->installs, 3);
}

}  // namespace
}  // namespace korvelin
