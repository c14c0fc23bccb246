// Signing in through the real window (under Xvfb): the front end restores
// nothing, shows the API's refusal of a wrong password, signs in with the
// right one while marking itself busy, and a second launcher on the same data
// folder opens signed in and signs out. The API is the simulator's model, served over HTTPS
// on loopback and reached as the demo build reaches it.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <memory>
#include <string>

#include "api/downloads/download_history.h"
#include "core/json.h"
#include "gui/launcher_window.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "sim/download_routes.h"
#include "sim/event_stream_routes.h"
#include "sim/simulator_control.h"
#include "support/signin_fixture.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::LauncherWindowOptions;

// Page helpers shared by the runs: the sign-in screen and a bounded wait
// for a condition the page reaches on its own.
constexpr char kPrelude[] = R"JS(
const screen = document.querySelector("#screen-signin");
)JS";

// The test puts a PASSWORD constant in front of this script, so it cannot run on its own. The
// observer latches sawBusy because aria-busy can come and go between two looks of a polling wait.
// After the wrong password the form may still show the earlier too-long message, so the wait asks
// for a text that differs from out.tooLong before it takes the refusal. The visit to the catalog
// and back comes before the successful sign-in, while there is still an error to clear.
constexpr char kSignIn[] = R"JS(
out.formShown = await until(() => screen.dataset.view === "signin");
out.focused = document.activeElement?.name ?? null;
let sawBusy = false;
new MutationObserver(() => { sawBusy ||= screen.getAttribute("aria-busy") === "true"; })
  .observe(screen, { attributes: true });
const form = document.querySelector("#signin-form");
const error = form.querySelector(".form-error");
// Said before sending: a username over the limit.
form.elements.username.value = "a".repeat(65);
form.elements.password.value = "whatever it is";
form.requestSubmit();
out.tooLong = error.hidden ? null : error.textContent;
await shots("signin-form-error");
// The account form checks bytes: 33 Cyrillic letters are 66.
document.querySelector("#signin-form [data-go=register]").click();
const register = document.querySelector("#register-form");
out.registerFocused = document.activeElement === register.elements.username;
register.elements.username.value = "\u0436".repeat(33);
register.elements.email.value = "alice@example.com";
register.elements.password.value = "long enough password";
register.requestSubmit();
out.registerError = register.querySelector(".form-error").textContent;
await shots("signin-register-error");
document.querySelector("#register-form [data-go=signin]").click();
form.elements.username.value = "alice";
form.elements.password.value = "not the password";
form.requestSubmit();
await until(() => !error.hidden && error.textContent !== out.tooLong);
out.refusal = error.textContent;
// The form's error goes when the user leaves the screen.
document.querySelector("[data-screen=catalog]").click();
document.querySelector("[data-screen=signin]").click();
out.errorAfterSwitch = error.hidden ? null : error.textContent;
form.elements.password.value = PASSWORD;
form.requestSubmit();
out.signedIn = await until(() => screen.dataset.view === "session");
out.user = document.querySelector("#session-facts [data-field=username]").textContent;
out.sawBusy = sawBusy;
await shots("signin-session");
return JSON.stringify(out);
)JS";

// Types no username or password: reaching the session view depends on the sign-in that an earlier
// window saved. The password form is tried with five characters and left again before the
// sign-out, since the session panel it is opened from belongs to a signed-in user. The wait for
// the signin view at the end keeps the window open until the sign-out has been answered.
constexpr char kRestored[] = R"JS(
out.restored = await until(() => screen.dataset.view === "session");
out.user = document.querySelector("#session-facts [data-field=username]").textContent;
document.querySelector("#session-panel [data-go=password]").click();
const change = document.querySelector("#password-form");
out.passwordFocused = document.activeElement === change.elements.password;
change.elements.password.value = "short";
change.requestSubmit();
out.passwordError = change.querySelector(".form-error").textContent;
await shots("signin-change-password");
document.querySelector("#password-form [data-go=session]").click();
document.querySelector("#signout-button").click();
out.signedOut = await until(() => screen.dataset.view === "signin");
return JSON.stringify(out);
)JS";

// Runs one script in a launcher window and hands back the text that the script returns, which the
// callers parse as strict JSON. The state and the options are taken by value and moved on, so a
// caller that still needs them has to keep its own copy.
std::string run_signin_window(std::shared_ptr<ApiState> state, const std::string& script, const std::string& name,
                              LauncherWindowOptions options = {}) {
  // The prelude has to come first: it declares screen as a const, and a script that used the name
  // before that line would throw.
  return korvelin::testing::run_window(std::move(state), std::string(kPrelude) + script, name, std::move(options));
}

// Opens two windows one after the other over the same world. Each gets its state from a separate
// demo_state() call, and what links them is the saved session: the first run must leave it behind,
// the second must start from it and remove it.
TEST(SignInWindow, SignsInThroughTheFormIsSignedInAfterARestartAndSignsOut) {
  korvelin::testing::SignInWorld world;
  const std::string password = korvelin::testing::kAlicePassword;
  // Compact JSON turns the password into a quoted and escaped literal, which JavaScript reads as
  // the same string, so a quote or backslash in the password could not break the script.
  const std::string sign_in = "const PASSWORD = " + to_compact_json(Json(password)) + ";\n" + kSignIn;

  auto first = parse_json_strict(run_signin_window(std::shared_ptr<ApiState>(world.demo_state()), sign_in, "signin-signed-in"));
  // ASSERT rather than EXPECT, because every check below dereferences the result, and that is
  // undefined when the answer was not valid JSON.
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["formShown"], true);
  EXPECT_EQ((*first)["focused"], "username");
  EXPECT_EQ((*first)["tooLong"], "A username or email has at most 64 characters.");
  // Two is one request for the wrong password and one for the right one. The 65-character username
  // must be stopped by the page, so a third request would mean that it went out.
  EXPECT_EQ(world.requests_to("/v2/launcher/auth/login"), 2u) << "the long username was sent";
  EXPECT_EQ((*first)["refusal"], "Your username/email or password is incorrect.");
  // The script reports null for a hidden error, and nullptr compares equal to JSON null; an error
  // still on show would arrive here as its text.
  EXPECT_EQ((*first)["errorAfterSwitch"], nullptr);
  EXPECT_EQ((*first)["registerFocused"], true);
  // The account form's limit counts UTF-8 bytes: 33 Cyrillic letters of 2 bytes make 66 and are
  // refused, though 33 characters would pass a limit of 64 characters. The numbers in the message
  // follow from the same limit: 32 letters of 2 bytes are 64, and 21 Chinese ones of 3 bytes are
  // 63.
  EXPECT_EQ((*first)["registerError"], "A username can be at most 64 bytes long (32 Cyrillic or 21 Chinese letters).");
  EXPECT_EQ((*first)["signedIn"], true);
  EXPECT_EQ((*first)["user"], "alice");
  EXPECT_EQ((*first)["sawBusy"], true);
  // This is also the precondition of the second run, which has no other way to get to the session
  // view.
  EXPECT_TRUE(world.session_file_exists());

  auto second = parse_json_strict(run_signin_window(std::shared_ptr<ApiState>(world.demo_state()), kRestored, "signin-signed-out"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ((*second)["restored"], true);
  EXPECT_EQ((*second)["user"], "alice");
  EXPECT_EQ((*second)["passwordFocused"], true);
  EXPECT_EQ((*second)["passwordError"], "Use a password with 12 to 256 characters.");
  EXPECT_EQ((*second)["signedOut"], true);
  // Looking at the disk matters here: the page could show the sign-in form while the saved session
  // stayed behind and signed the user in again at the next start.
  EXPECT_FALSE(world.session_file_exists());
}

// Signs in, opens the catalog, switches the content language and opens one
// package's presentation; the screenshot shows the catalog with the
// maintenance notice above it.
constexpr char kCatalog[] = R"JS(
const notice = document.querySelector("#maintenance-notice");
out.notice = await until(() => !notice.hidden) ? notice.textContent : null;
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const rows = () => [...document.querySelectorAll("#catalog-rows .catalog-row")];
out.rows = rows().length;
out.firstTitle = rows()[0]?.querySelector("[data-cell=title]").textContent ?? null;
out.states = [...new Set(rows().map((row) => row.dataset.state))].sort();
await shots("catalog-en");
const localeSelect = document.querySelector("#catalog-locale");
localeSelect.value = "ru";
localeSelect.dispatchEvent(new Event("change"));
out.ruTitle = await until(() => /[\u0400-\u04FF]/.test(rows()[0]?.querySelector("[data-cell=title]").textContent ?? ""))
  ? rows()[0].querySelector("[data-cell=title]").textContent : null;
rows()[0].click();
const detail = document.querySelector("#catalog-detail-text");
out.presentation = await until(() => detail.textContent.startsWith("\u0422\u043e\u0447\u043a\u0438")) ? detail.textContent : detail.textContent;
out.status = document.querySelector("#catalog-status").textContent;
out.errorShown = !document.querySelector("#catalog-error").hidden;
await shots("catalog-ru-details");
// A filter that matches nothing says so and takes the details away.
const filter = document.querySelector("#catalog-filter");
filter.value = "no such package anywhere";
filter.dispatchEvent(new Event("input"));
out.emptyText = document.querySelector("#catalog-empty").textContent;
out.detailHidden = document.querySelector("#catalog-detail").hidden;
await shot("catalog-no-match");
return JSON.stringify(out);
)JS";

// Runs `script` after signing in as alice, against the simulator's demo
// content; with `options.downloads` set its lanes' artifacts are served too.
// The server event stream follows the same deployments and maintenance, as
// the simulator's does.
std::expected<Json, JsonParseError> run_signed_in_window(korvelin::testing::SignInWorld& world,
                                                         korvelin::testing::DemoContentOptions options,
                                                         const char* script, const std::string& name,
                                                         LauncherWindowOptions window = {}) {
  // The event model and the content model below are locals of this function, so they must live
  // through the window's run and until the server has stopped. That is why the stop stands before
  // the return and is not left to the caller.
  korvelin::testing::EventStreamModel events;
  events.set_content(korvelin::testing::simulator_demo_content());
  // The first value says whether maintenance is on, and it follows from the presence of a message.
  // A test that wants no notice therefore passes std::nullopt; default options do carry a message.
  events.set_maintenance({options.maintenance_message.has_value(), options.maintenance_message});
  events.install(*world.server);
  // Set here whatever the caller passed, so each run that goes through this helper has the event
  // stream. The deployments on the next line are overwritten in the same way, from the source that
  // the events were given, to keep the two from disagreeing.
  window.stream = korvelin::testing::EventStream::on;
  options.deployments = korvelin::testing::simulator_demo_content();
  // The accounts come from the sign-in model of the same world, so the content routes and the
  // sign-in work with one set of users.
  korvelin::testing::ContentModel content({korvelin::testing::auth_model_accounts(world.model)});
  korvelin::testing::install_demo_content(content, options);
  content.install(*world.server);
  // The download model belongs to the caller and is used through a plain pointer, so it has to
  // outlive this call. When the pointer is null no transfer routes are installed, and a script
  // must not start a download.
  if (options.downloads != nullptr) options.downloads->install_transfers(*world.server);
  // The scripts given to this helper never set signedIn themselves; the tests check it first, to
  // tell a failed sign-in from a fault in the screen under test.
  const std::string body = korvelin::testing::after_signing_in_as_alice(script);
  auto result = parse_json_strict(run_signin_window(std::shared_ptr<ApiState>(world.demo_state()), body, name, std::move(window)));
  // The double's routes use the content model, which goes first.
  world.server->stop();
  // A parse error is returned like a good answer, after the same server stop, so each caller has
  // to check has_value() before it reads a field.
  return result;
}

// The empty options are deliberate: their default maintenance message is what the notice check
// needs. The script goes on from English to Russian in the same window, so the later checks also
// cover the change of language on a catalog that is already loaded.
TEST(SignInWindow, OpensTheCatalogAfterSigningInWithTheMaintenanceNotice) {
  korvelin::testing::SignInWorld world;
  auto result = run_signed_in_window(world, {}, kCatalog, "catalog");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["signedIn"], true);
  // Compares the notice's whole text with the default message, so any extra words in that element
  // would fail the test too.
  EXPECT_EQ((*result)["notice"], korvelin::testing::DemoContentOptions{}.maintenance_message.value());
  EXPECT_EQ((*result)["loaded"], true);
  // A loose lower bound: the demo content can grow without a change here, while an empty or nearly
  // empty table still fails.
  EXPECT_GT((*result)["rows"].get<int>(), 5);
  EXPECT_EQ((*result)["firstTitle"], "Northern Europe: Hiking Trails");
  // Nothing is installed yet: every row offers a download or says the language has none.
  for (const Json& state : (*result)["states"]) EXPECT_TRUE(state == "available" || state == "none") << state;
  EXPECT_EQ((*result)["ruTitle"], "Северная Европа: Пешие маршруты");
  // The script returns the detail text even when its wait for the first Russian word runs out, so
  // a failure here shows what the page displayed instead.
  EXPECT_EQ((*result)["presentation"],
            "Точки маршрута, расстояния и высоты для каждой размеченной тропы, проверено в этом сезоне.");
  EXPECT_EQ((*result)["errorShown"], false);
  EXPECT_EQ((*result)["emptyText"], "No package matches \u201cno such package anywhere\u201d.");
  // Details left open would describe a package that the filter has just taken out of the list.
  EXPECT_EQ((*result)["detailHidden"], true);
}

// With 100,000 packages only the rows in view exist, also after scrolling to
// the end; the first rows can be downloaded.
constexpr char kLargeCatalog[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loading = document.querySelector("#catalog-empty").hidden ? null : document.querySelector("#catalog-empty").textContent;
await shot("catalog-large-loading");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const rows = () => document.querySelectorAll("#catalog-rows .catalog-row");
out.status = document.querySelector("#catalog-status").textContent;
out.rowsAtTop = rows().length;
// Its first packages are the ones the languages offer: they download.
const first = rows()[0];
out.firstRow = [first.querySelector("[data-cell=state]").textContent, !first.querySelector(".catalog-download").hidden];
await shots("catalog-large-downloadable");
const viewport = document.querySelector("#catalog-viewport");
viewport.scrollTop = viewport.scrollHeight;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
out.rowsAtEnd = rows().length;
out.lastIndex = Math.max(...[...rows()].map((row) => Number(row.dataset.index)));
return JSON.stringify(out);
)JS";

// The row counts are taken at both ends of the list because a table could start small and still
// pile up rows while it is scrolled. The script lets two animation frames pass after the scroll,
// so that the page can draw the new rows before they are counted.
TEST(SignInWindow, ACatalogOfAHundredThousandPackagesRendersOnlyTheRowsInView) {
  korvelin::testing::SignInWorld world;
  // The notice is switched off, so it takes no height from the list whose rows are counted.
  auto result = run_signed_in_window(world, {.catalog_items = 100000, .maintenance_message = std::nullopt},
                                     kLargeCatalog, "catalog-large");
  ASSERT_TRUE(result.has_value());
  // Read straight after the click on the catalog, before the wait for the loaded mark. The script
  // gives null if the line is hidden at that moment.
  EXPECT_EQ((*result)["loading"], "Loading the catalog\u2026");
  EXPECT_EQ((*result)["loaded"], true);
  EXPECT_EQ((*result)["status"], "100,000 packages");
  EXPECT_EQ((*result)["firstRow"], Json::array({"Not installed", true}));
  // Sixty is an upper bound and not the expected count, which depends on the height of the window.
  // Against 100,000 packages it still tells a windowed list from a full one.
  EXPECT_LT((*result)["rowsAtTop"].get<int>(), 60);
  EXPECT_LT((*result)["rowsAtEnd"].get<int>(), 60);
  // Indexes start at 0, so the last of 100,000 packages has 99999. The number has to be the place
  // in the whole catalog: counted among the fewer than 60 rows drawn, it could not pass 58.
  EXPECT_EQ((*result)["lastIndex"], 99999);
}

// Downloads the first package of the catalog through its row's button: the
// row showed an update over the version the history records, and says
// installed with the new version afterwards; the status line counts the
// update by the same rule, and not after. Starts the next into the same
// folder, which the page asks about first (it replaces the first package
// there), whose row and panel show its share, and cancels it: the first
// package's file stays, the bar stops, the cancel is said plainly and a retry
// is offered.
constexpr char kDownload[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const rows = () => [...document.querySelectorAll("#catalog-rows .catalog-row")];
const stateText = (i) => rows()[i].querySelector("[data-cell=state]").textContent;
out.before = [stateText(0), stateText(1)];
const status = () => document.querySelector("#catalog-status").textContent;
out.statusBefore = status();
out.button = rows()[0].querySelector(".catalog-download").textContent;
const panel = document.querySelector("#download-progress");
rows()[0].querySelector(".catalog-download").click();
out.completed = await until(() => panel.dataset.state === "completed");
out.title = document.querySelector("#download-progress-title").textContent;
out.step = document.querySelector("#download-progress-state").textContent;
out.history = await until(() => document.querySelector("#download-history .history-record") !== null)
  ? document.querySelector("#download-history .history-title").textContent : null;
out.installed = await until(() => rows()[0].dataset.state === "current") ? stateText(0) : stateText(0);
out.statusInstalled = status();
// The folder holds the first package now: the page asks before replacing it.
rows()[1].querySelector(".catalog-download").click();
const dialog = document.querySelector("#replace-dialog");
out.asked = await until(() => dialog.open) ? document.querySelector("#replace-text").textContent : null;
await shot("catalog-replace-asked");
dialog.querySelector("[data-answer=replace]").click();
const speed = document.querySelector("#download-progress-speed");
out.downloading = await until(() => panel.dataset.state === "downloading" && speed.textContent !== "");
out.rowShare = await until(() => /^Downloading \d+%$/.test(stateText(1))) ? "Downloading N%" : stateText(1);
out.timeLeft = document.querySelector("#download-progress-eta").textContent;
await shot("catalog-row-downloading");
document.querySelector("[data-screen=downloads]").click();
await shots("downloads-running");
document.querySelector("#download-cancel").click();
out.cancelled = await until(() => panel.dataset.state === "cancelled");
const failure = document.querySelector("#download-failure");
out.failure = failure.hidden ? null : failure.textContent;
const note = document.querySelector("#download-note");
out.note = note.hidden ? null : note.textContent;
out.noteColour = getComputedStyle(note).color === getComputedStyle(failure).color ? "like a failure" : "plain";
out.retryShown = !document.querySelector("#download-retry").hidden;
const bar = document.querySelector("#download-progress-bar");
out.barStopped = bar.hidden || bar.hasAttribute("value");
out.emptyFactsShown = [...document.querySelectorAll("#download-progress-facts dd")].filter((dd) => !dd.hidden && dd.textContent === "").length;
out.afterCancel = stateText(1);
await shots("downloads-cancelled");
return JSON.stringify(out);
)JS";

// Both downloads go to the same target file, and the test follows who owns it: a recorded old
// version, then the finished update, then a second package that asks to replace it and is
// cancelled. The history must be written before the window opens, as the first look at the rows
// already depends on it.
TEST(DownloadWindow, DownloadsAPackageWithProgressAndCancelsTheNextKeepingTheFile) {
  korvelin::testing::SignInWorld world;
  // The second package, installed into the same folder long ago and replaced
  // there since: it is no longer installed. Then an older version of the
  // first package, the one the folder holds now.
  ASSERT_TRUE(append_download_history(DownloadRecord{"replaced-2", "00000000-0000-4000-8000-000000000002",
                                                     "Northern Europe: Summit Routes", "EN", std::nullopt, "2019.1.0",
                                                     world.folders.dir.join("zel/waypoints.json"), 1500000000,
                                                     "completed", std::nullopt}));
  // Names the same file as the record above and is later both in order and in time, so this
  // package counts as the holder of the file. Hence the first row offers an update from 2020.1.0
  // while the second says that it is not installed.
  ASSERT_TRUE(append_download_history(DownloadRecord{"older-1", "00000000-0000-4000-8000-000000000001",
                                                     "Northern Europe: Hiking Trails", "EN", std::nullopt, "2020.1.0",
                                                     world.folders.dir.join("zel/waypoints.json"), 1600000000,
                                                     "completed", std::nullopt}));
  korvelin::testing::DownloadModel downloads(world.model);
  // The first artifact comes at once, the next ones slowly enough to be cancelled midway.
  downloads.set_artifact_chunk_size(16 * 1024);
  // Shared and atomic because the callback is handed to the model, which may copy it and call it
  // from a server thread; each copy has to advance the same count.
  auto served = std::make_shared<std::atomic<int>>(0);
  downloads.script_artifact([served](korvelin::testing::DoubleResponse& r) {
    // The old value is compared: the first artifact sees 0 and is sent without delay, the second
    // sees 1 and waits 100 ms per chunk. With chunks of 16 KiB that is at most about 160 KiB/s,
    // which leaves time to read the progress and press cancel.
    if ((*served)++ > 0) r.chunk_delay = std::chrono::milliseconds(100);
  });
  auto answer = run_signed_in_window(world, {.maintenance_message = std::nullopt, .downloads = &downloads},
                                     kDownload, "download-cancelled");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["signedIn"], true);
  EXPECT_EQ((*answer)["loaded"], true);
  const std::string before = (*answer)["before"][0];
  // Checks the old version and the arrow and leaves the new version open. The later checks take
  // that from the text after the last space, so they hold for whatever version the demo content
  // offers.
  EXPECT_TRUE(before.starts_with("Update: 2020.1.0 \u2192 ")) << before;
  EXPECT_EQ((*answer)["before"][1], "Not installed");
  // The replaced file of the second package is not counted.
  EXPECT_TRUE((*answer)["statusBefore"].get<std::string>().ends_with(" packages, 1 with an update"))
      << (*answer)["statusBefore"];
  EXPECT_EQ((*answer)["button"], "Update");
  EXPECT_EQ((*answer)["completed"], true);
  EXPECT_EQ((*answer)["title"], "Northern Europe: Hiking Trails");
  EXPECT_EQ((*answer)["step"], "Installed");
  EXPECT_EQ((*answer)["history"], "Northern Europe: Hiking Trails");
  EXPECT_EQ((*answer)["installed"], "Installed " + before.substr(before.rfind(' ') + 1));
  // Searches for the word alone, so that any wording of a leftover update count fails, not just
  // the one seen before.
  EXPECT_EQ((*answer)["statusInstalled"].get<std::string>().find("update"), std::string::npos)
      << (*answer)["statusInstalled"];
  // The script gives null if the dialog never opened, and converting null to a string would throw.
  // The empty string makes the two checks below fail with a readable message instead.
  const std::string asked = (*answer)["asked"].is_string() ? (*answer)["asked"].get<std::string>() : "";
  EXPECT_TRUE(asked.starts_with("Northern Europe: Hiking Trails " + before.substr(before.rfind(' ') + 1) + " is installed in " +
                                world.folders.dir.join("zel") + "."))
      << asked;
  EXPECT_NE(asked.find("downloading Northern Europe: Summit Routes there replaces it"), std::string::npos) << asked;
  // The step that depends most on timing, so a failure prints the whole answer, which shows how
  // far the script got.
  EXPECT_EQ((*answer)["downloading"], true) << answer->dump();
  // The script replaces the real percentage with N once the text has the right form, because the
  // share at that moment differs from run to run. Any other text comes through unchanged.
  EXPECT_EQ((*answer)["rowShare"], "Downloading N%");
  EXPECT_NE((*answer)["timeLeft"], "");
  EXPECT_EQ((*answer)["cancelled"], true);
  // The page has separate elements for a failure and for a note. A cancel has to leave the first
  // hidden and use the second, and the colour check below makes sure that the note does not look
  // like a failure either.
  EXPECT_EQ((*answer)["failure"], nullptr) << "a cancel is no failure";
  EXPECT_EQ((*answer)["note"], "Download cancelled. Nothing in " + world.folders.dir.join("zel") +
                                   " was changed: it still holds Northern Europe: Hiking Trails " +
                                   before.substr(before.rfind(' ') + 1) + ".");
  EXPECT_EQ((*answer)["noteColour"], "plain");
  EXPECT_EQ((*answer)["retryShown"], true);
  // A progress element without a value attribute is indeterminate and keeps moving, so the bar
  // counts as stopped when it is hidden or has a value.
  EXPECT_EQ((*answer)["barStopped"], true);
  // Counts the facts that are visible but have no text, such as a speed or time left that was
  // cleared at the cancel without being hidden.
  EXPECT_EQ((*answer)["emptyFactsShown"], 0);
  EXPECT_EQ((*answer)["afterCancel"], "Not installed");
  // The history records merely named this path; the test writes no file there itself. The content
  // therefore shows both that the first download arrived and that the cancelled one did not
  // overwrite it.
  EXPECT_TRUE(world.folders.dir.read("zel/waypoints.json").starts_with(R"({"package":"eu-north-trails","contentLocale":"en")"));
}

// The demo's large package (200 MB, made as it is sent): its row and the
// Downloads screen show its progress, speed and time left, and a cancel stops
// it, said plainly.
constexpr char kLargePackage[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const filter = document.querySelector("#catalog-filter");
filter.value = "Complete Atlas";
filter.dispatchEvent(new Event("input"));
const row = () => document.querySelector("#catalog-rows .catalog-row");
out.title = row().querySelector("[data-cell=title]").textContent;
row().querySelector(".catalog-download").click();
const panel = document.querySelector("#download-progress");
const eta = document.querySelector("#download-progress-eta");
out.running = await until(() => panel.dataset.state === "downloading" && eta.textContent !== ""
  && /^Downloading [1-9]\d*%$/.test(row().querySelector("[data-cell=state]").textContent));
out.timeLeft = eta.textContent;
out.received = document.querySelector("#download-progress-bytes").textContent;
await shots("catalog-large-package-downloading");
document.querySelector("[data-screen=downloads]").click();
await shots("downloads-large-package-running");
document.querySelector("#download-cancel").click();
out.cancelled = await until(() => panel.dataset.state === "cancelled");
out.note = document.querySelector("#download-note").textContent;
await shots("downloads-large-package-cancelled");
return JSON.stringify(out);
)JS";

// Here the target folder holds no package, so no replace question comes up, and the note after the
// cancel has nothing to say about a file that was kept.
TEST(DownloadWindow, TheLargePackageShowsItsProgressAndIsCancelled) {
  korvelin::testing::SignInWorld world;
  korvelin::testing::DownloadModel downloads(world.model);
  // Paced to about 30 MB/s, so that it is still running when it is cancelled.
  downloads.script_artifact([](korvelin::testing::DoubleResponse& r) { r.chunk_delay = std::chrono::milliseconds(2); });
  // At the pace set above, 200,000,000 bytes take between six and seven seconds. Within that time
  // the row must reach at least 1 percent, which is 2,000,000 bytes, since the script does not
  // accept a share of 0.
  auto answer = run_signed_in_window(
      world, {.large_package_bytes = 200'000'000, .maintenance_message = std::nullopt, .downloads = &downloads},
      kLargePackage, "download-large-package");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["loaded"], true);
  EXPECT_EQ((*answer)["title"], "Alpine Arc: Complete Atlas");
  EXPECT_EQ((*answer)["running"], true) << answer->dump();
  const std::string left = (*answer)["timeLeft"];
  // Accepts forms such as 45 s, 2 min and 1 min 5 s. It refuses 0 s, 60 s and 1 min 0 s, so
  // seconds must carry over into minutes and a zero part must be left out.
  EXPECT_TRUE(std::regex_match(left, std::regex(R"(([1-9]|[1-5][0-9]) s|[1-9]\d* min( ([1-9]|[1-5][0-9]) s)?)"))) << left;
  // The total is in binary units: 200,000,000 / 1,048,576 is 190.73, shown as 190.7. The part
  // before it depends on the moment of reading, so the check covers the end of the text.
  EXPECT_TRUE((*answer)["received"].get<std::string>().ends_with(" of 190.7 MiB")) << (*answer)["received"];
  EXPECT_EQ((*answer)["cancelled"], true);
  EXPECT_EQ((*answer)["note"], "Download cancelled. Nothing in " + world.folders.dir.join("zel") + " was changed.");
  // Data that had arrived before the cancel must not be left under the final name, where it could
  // pass for an installed package.
  EXPECT_FALSE(std::filesystem::exists(world.folders.dir.join("zel/waypoints.json")));
}

}  // namespace
}  // namespace korvelin::shell
