/*
 * Checks the JSON form of UpdateStatus, which state names count as busy, and installation through
 * a headless shell. The install tests set the UpdateState by hand, call install_downloaded_update
 * through the app's handle, and then read the events from the app after pumping it. They cover the
 * refusals, a failing installer and a second attempt that succeeds.
 */
#include <gtest/gtest.h>

#include "shell/headless_shell.h"
#include "support/fake_updater.h"
#include "update_exit/shell_updater_app.h"
#include "updater/update_operations.h"
#include "updater/update_state.h"

namespace korvelin {
namespace {

TEST(UpdateStatusJson, EveryKeyAlwaysPresentInOrder) {
  EXPECT_EQ(serialize_update_status({}),
            R"({"state":"idle","version":null,"bytesReceived":null,"totalBytes":null,"error":null})");
  EXPECT_EQ(serialize_update_status({"failed", std::nullopt, std::nullopt, std::nullopt, "No \"luck\"."}),
            R"({"state":"failed","version":null,"bytesReceived":null,"totalBytes":null,"error":"No \"luck\"."})");
  // The largest 64-bit value must be written exactly; passed through a double it would come out as
  // 18446744073709551616.
  EXPECT_EQ(serialize_update_status({"downloading", "0.2.0", 0, 18446744073709551615ull, std::nullopt}),
            R"({"state":"downloading","version":"0.2.0","bytesReceived":0,"totalBytes":18446744073709551615,"error":null})");
}

// The comparison is exact: a capital letter or a trailing space makes a name that is not busy.
TEST(UpdateState, BusyOnlyForTheThreeRunningStates) {
  auto state = new_update_state();
  for (const char* text : {"idle", "up_to_date", "available", "ready", "failed", "Checking", "checking "}) {
    state->status.state = text;
    EXPECT_FALSE(update_is_busy(*state)) << text;
  }
  for (const char* text : {"checking", "downloading", "installing"}) {
    state->status.state = text;
    EXPECT_TRUE(update_is_busy(*state)) << text;
  }
}

struct InstallFixture {
  InstallFixture() {
    shell::ShellSetup setup;
    // The fake component has to be registered before the setup is moved into the shell on the next
    // line.
    setup.components.manage(testing::fake_updater_component(script));
    app = shell::HeadlessShell({}).build_headless(std::move(setup));
    (void)app->start({});
  }
  // Stores a release and three bytes whatever the status name, so a test can pair a complete
  // download with a state that would not normally allow an install.
  void make_ready(std::string_view status = update_phase_text(UpdatePhase::ready)) {
    state->status = {std::string(status), "0.2.0", 3, 3, std::nullopt};
    state->pending_update = testing::fake_release("0.2.0");
    state->downloaded_bytes = std::vector<uint8_t>{1, 2, 3};
  }
  std::vector<shell::EmittedEvent> events() {
    // The app is pumped before its list is read; the list runs from the start of the test, so it
    // spans several install calls.
    app->pump();
    return app->emitted();
  }
  std::shared_ptr<testing::FakeUpdaterScript> script = std::make_shared<testing::FakeUpdaterScript>();
  std::shared_ptr<UpdateState> state = new_update_state();
  std::unique_ptr<shell::HeadlessApp> app;
};

TEST(InstallDownloadedUpdate, RefusesWhenBusyOrNothingVerifiedIsKept) {
  InstallFixture f;
  EXPECT_EQ(install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher).error(),
            new_native_error("update_not_ready", "The update has not been downloaded and verified."));
  f.make_ready("failed");
  f.state->downloaded_bytes.reset();  // a plain failure keeps nothing to install
  EXPECT_EQ(install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher).error().code, "update_not_ready");
  // The release and bytes are both present again, so only the state name can cause this refusal.
  f.make_ready("downloading");
  EXPECT_EQ(install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher).error(),
            new_native_error("update_busy", "An update operation is already in progress."));
  EXPECT_TRUE(f.events().empty());
}

TEST(InstallDownloadedUpdate, InstallerFailureKeepsTheUpdateForAnotherTry) {
  InstallFixture f;
  f.make_ready();
  f.script->install_answer = std::unexpected(std::string("installer missing"));
  EXPECT_EQ(install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher).error(),
            new_native_error("update_failed", "Korvelin could not start the update installer."));
  EXPECT_EQ(update_status_snapshot(*f.state),
            (UpdateStatus{"failed", "0.2.0", 3, 3, "Korvelin could not start the update installer."}));
  ASSERT_TRUE(f.state->pending_update && f.state->downloaded_bytes);

  // An empty value means success here. The retry starts from "failed" with what the first attempt
  // kept, with no new check or download.
  f.script->install_answer = {};
  auto retried = install_downloaded_update(shell_updater_app(f.app->handle()), *f.state, AfterInstall::start_launcher);
  ASSERT_TRUE(retried);
  EXPECT_EQ(*retried, (UpdateStatus{"installing", "0.2.0", 3, 3, std::nullopt}));
  // A successful start uses up the release, whereas the failure above kept it.
  EXPECT_FALSE(f.state->pending_update);

  const auto events = f.events();
  ASSERT_EQ(events.size(), 3u);  // installing, failed, installing
  EXPECT_EQ(events[0].event, "korvelin://update-progress");
  EXPECT_EQ(events[1].payload_json,
            R"({"state":"failed","version":"0.2.0","bytesReceived":3,"totalBytes":3,)"
            R"("error":"Korvelin could not start the update installer."})");
}

}  // namespace
}  // namespace korvelin
