// The catalog screen in the real window (under Xvfb) against the API double's
// demo catalog: what each row says and offers over the download history in
// each content language, and the count of updates; no count while there is no
// list or a new one loads; a content session that changed is tried again
// once; a load refused as signed out while signed in has the session asked
// for again; and the keyboard cursor of the list.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "api/downloads/download_history.h"
#include "core/json.h"
#include "gui/demo_catalog.h"
#include "gui/launcher_window.h"

namespace korvelin::shell {
namespace {

using korvelin::testing::DemoCatalogWorld;

constexpr char kOpenCatalog[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
out.loaded = await until(() => catalog.dataset.loaded === "true");
const status = () => document.querySelector("#catalog-status").textContent;
const rowAt = (index) => document.querySelector(`#catalog-rows .catalog-row[data-index="${index}"]`);
)JS";

// The release id of the demo catalog's package at `index` in the lane of
// `lane` (0 English, 1 Russian).
std::string release_id(unsigned lane, unsigned index) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", 0x7e1e0000u + lane, index);
  return text;
}

// The state and the button of the first seven rows, and the status line, in
// English and then in Russian; then the Downloads screen's word on replaced
// records.
constexpr char kRows[] = R"JS(
const rows = () => [0, 1, 2, 3, 4, 5, 6].map((i) =>
  [rowAt(i).querySelector("[data-cell=state]").textContent, rowAt(i).querySelector(".catalog-download").textContent]);
out.en = { rows: rows(), status: status() };
await shots("catalog-rows-en");
const locale = document.querySelector("#catalog-locale");
locale.value = "ru";
locale.dispatchEvent(new Event("change"));
await until(() => catalog.getAttribute("aria-busy") === null && /[\u0400-\u04FF]/.test(rowAt(0).textContent));
out.ru = { rows: rows(), status: status() };
await shots("catalog-rows-ru");
document.querySelector("[data-screen=downloads]").click();
out.replaced = [...document.querySelectorAll("#download-history .history-replaced")].map((e) => e.textContent);
return JSON.stringify(out);
)JS";

TEST(CatalogWindow, ARowOffersWhatItsLanguageHasOverWhatIsInstalledInItAndOnlyThoseCountAsUpdates) {
  DemoCatalogWorld demo;
  const auto& dir = demo.world.folders.dir;
  const uint64_t t = 1700000000;
  struct Installed {
    unsigned lane;
    unsigned index;
    const char* title;  // as the page records it: in the language of the download
    const char* version;
    const char* folder;
    uint64_t at;
  };
  // Oldest first, as they were appended. Records of one second are told
  // apart by their order: the later one is newer.
  const Installed history[] = {
      {0, 0, "Northern Europe: Hiking Trails", "2025.9.0", "old", t},
      {0, 0, "Northern Europe: Hiking Trails", "2026.1.0", "a", t},
      {1, 1, "Северная Европа: Маршруты к вершинам", "2026.2.0", "b", t + 1},
      {1, 2, "Северная Европа: Хижины и укрытия", "2026.4.3", "c", t + 2},
      {0, 3, "Northern Europe: Scenic Viewpoints", "2026.1.4", "d", t + 3},
      {0, 4, "Alpine Arc: Hiking Trails", "2026.2.5", "e", t + 4},
      {0, 5, "Alpine Arc: Summit Routes", "2026.4.0", "e", t + 4},
      {1, 6, "Альпы: Хижины и укрытия", "2026.1.0", "g", t + 5},
  };
  for (const Installed& r : history) {
    ASSERT_TRUE(append_download_history(DownloadRecord{
        "record-" + std::to_string(r.index) + r.folder, release_id(r.lane, r.index), r.title, r.lane == 0 ? "EN" : "RU",
        std::nullopt, r.version, dir.join(std::string(r.folder) + "/waypoints.json"), r.at, "completed", std::nullopt}));
  }

  auto answer = parse_json_strict(testing::run_window(demo.state(), testing::after_signing_in_as_alice(std::string(kOpenCatalog) + kRows),
                                                      "catalog-rows"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["loaded"], true);
  // Each row: [its state, its button]. Installed in another language is no
  // update and nothing to reinstall in this one.
  EXPECT_EQ((*answer)["en"]["rows"], Json::array({
                                         {"Update: 2026.1.0 \u2192 2026.2.0", "Update"},  // the later of two folders
                                         {"Installed 2026.2.0 (Russian)", "Download"},
                                         {"Installed 2026.4.3 (Russian)", "Download"},  // the same version
                                         {"Installed 2026.1.4", "Reinstall"},
                                         {"Not installed", "Download"},  // replaced in its folder in the same second
                                         {"Installed 2026.4.0", "Reinstall"},
                                         {"Installed 2026.1.0 (Russian)", "Download"},
                                     }));
  EXPECT_EQ((*answer)["en"]["status"], "32 packages, 1 with an update");
  EXPECT_EQ((*answer)["ru"]["rows"], Json::array({
                                         {"Installed 2026.1.0 (English)", "Download"},
                                         {"Update: 2026.2.0 \u2192 2026.2.1", "Update"},
                                         {"Installed 2026.4.3", "Reinstall"},
                                         {"Installed 2026.1.4 (English)", "Download"},
                                         {"Not installed", "Download"},
                                         {"Installed 2026.4.0 (English)", "Download"},
                                         {"Update: 2026.1.0 \u2192 2026.1.1", "Update"},
                                     }));
  EXPECT_EQ((*answer)["ru"]["status"], "32 packages, 2 with an update");
  EXPECT_EQ((*answer)["replaced"], Json::array({"replaced there by Alpine Arc: Summit Routes 2026.4.0"}));
}

// Loaded, then signed out by the server (the event stream is refused) while
// the list is shown, signed in again and opened again: the status line
// counts only a list that is there.
constexpr char kReload[] = R"JS(
out.first = status();
await ipc.invoke("gui_test_refuse_stream");
const summary = document.querySelector("#content-summary");
out.signedOut = await until(() => summary.textContent === "signed out") ? status() : null;
out.error = document.querySelector("#catalog-error-message").textContent;
const signIn = document.querySelector("#screen-signin");
document.querySelector("[data-screen=signin]").click();
const form = document.querySelector("#signin-form");
form.elements.username.value = "alice";
form.elements.password.value = PASSWORD;
form.requestSubmit();
out.again = await until(() => signIn.dataset.view === "session");
document.querySelector("[data-screen=catalog]").click();
out.whileLoading = [document.querySelector("#catalog-empty").textContent, status()];
out.reloaded = await until(() => catalog.dataset.loaded === "true") ? status() : null;
return JSON.stringify(out);
)JS";

TEST(CatalogWindow, TheStatusCountsNoListWhileThereIsNoneOrANewOneLoads) {
  DemoCatalogWorld demo;
  testing::LauncherWindowOptions options{.stream = testing::EventStream::on};
  options.test_commands = [&demo](Invocation& invocation) {
    if (invocation.command != "gui_test_refuse_stream") return false;
    demo.events.script(testing::DoubleResponse::error(403, "device_revoked"));
    demo.events.cut_live_streams();
    invocation.resolver.resolve_json("null");
    return true;
  };
  auto answer = parse_json_strict(testing::run_window(
      demo.state(), testing::after_signing_in_as_alice(std::string(kOpenCatalog) + kReload), "catalog-reload",
      std::move(options)));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["loaded"], true);
  EXPECT_EQ((*answer)["first"], "32 packages");
  EXPECT_EQ((*answer)["signedOut"], "") << "the count of the list that went stayed";
  EXPECT_EQ((*answer)["error"], "Sign in to see the catalog.");
  EXPECT_EQ((*answer)["again"], true);
  EXPECT_EQ((*answer)["whileLoading"], Json::array({"Loading the catalog\u2026", ""}));
  EXPECT_EQ((*answer)["reloaded"], "32 packages");
}

// Opens the catalog once and answers how its load ended, and what the
// sidebar says of the account then.
constexpr char kLoadOnce[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
const catalog = document.querySelector("#screen-catalog");
await until(() => catalog.getAttribute("aria-busy") === null);
out.loaded = catalog.dataset.loaded === "true";
const error = document.querySelector("#catalog-error");
out.error = error.hidden ? null : document.querySelector("#catalog-error-message").textContent;
out.retry = !error.hidden && !document.querySelector("#catalog-retry").hidden;
out.account = document.querySelector("#content-summary").textContent;
return JSON.stringify(out);
)JS";

// A catalog opened once while the English manifest is refused `times` times
// with `status` and `code`: whether it loaded and the error it showed are as
// expected, and the page asked for the manifest twice (once more, no further).
// Answers what the page said, or null when the script could not run.
Json expect_refused_load(int status, const char* code, int times, bool loaded, const char* error,
                         const std::string& screenshot) {
  SCOPED_TRACE(screenshot);
  DemoCatalogWorld demo;
  const std::string manifest = "/v2/distribution/content/update/en";
  demo.content.answer_next(manifest, testing::DoubleResponse::error(status, code), times);
  auto answer = parse_json_strict(testing::run_window(demo.state(), testing::after_signing_in_as_alice(kLoadOnce), screenshot));
  EXPECT_TRUE(answer.has_value());
  if (!answer) return Json(nullptr);
  EXPECT_EQ((*answer)["loaded"], loaded);
  EXPECT_EQ((*answer)["error"], error == nullptr ? Json(nullptr) : Json(error));
  EXPECT_EQ(demo.world.requests_to(manifest), 2u);
  return *answer;
}

struct RefusalCase {
  int answers;  // how many times the manifest is refused
  bool loaded;
  const char* error;
};

// The server answers that the content session changed: the page asks once
// more, and no further.
TEST(CatalogWindow, AChangedContentSessionIsTriedAgainOnce) {
  const RefusalCase cases[] = {
      {1, true, nullptr},
      {5, false, "Korvelin could not complete the request. Please retry."},
  };
  for (const RefusalCase& c : cases) {
    expect_refused_load(409, "content_update_stale", c.answers, c.loaded, c.error, "catalog-stale-" + std::to_string(c.answers));
  }
}

// The server refuses a load as signed out while the account reads signed in:
// the page asks for the session again and, still signed in, loads once more,
// and no further. The catalog never asks a signed-in account to sign in.
TEST(CatalogWindow, ALoadRefusedAsSignedOutWhileSignedInAsksForTheSessionAgainOnce) {
  const RefusalCase cases[] = {
      {1, true, nullptr},
      {5, false, "Your sign-in session is no longer valid. Sign in again, then refresh the catalog."},
  };
  for (const RefusalCase& c : cases) {
    auto answer = expect_refused_load(401, "unauthorized", c.answers, c.loaded, c.error, "catalog-refused-" + std::to_string(c.answers));
    EXPECT_EQ(answer["retry"], c.error != nullptr);
    EXPECT_EQ(answer["account"], "signed in");
  }
}

// The arrow keys and Home and End move the cursor, drawn on the row it is on
// while the list has the focus and kept in view; Enter opens that row's
// details.
constexpr char kKeys[] = R"JS(
const viewport = document.querySelector("#catalog-viewport");
viewport.focus();
const press = (key) => viewport.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
// The index of the row drawn as the cursor, when it is one and all in view.
const cursor = () => {
  const drawn = [...document.querySelectorAll("#catalog-rows .catalog-row")]
    .filter((row) => getComputedStyle(row).boxShadow !== "none");
  if (drawn.length !== 1) return `${drawn.length} rows drawn as the cursor`;
  const box = drawn[0].getBoundingClientRect();
  const view = viewport.getBoundingClientRect();
  return box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5 ? Number(drawn[0].dataset.index)
    : `row ${drawn[0].dataset.index} out of view`;
};
await frames();
out.steps = [["focus", cursor()]];
for (const key of ["ArrowDown", "ArrowDown", "ArrowUp", "End", "ArrowDown", "Home", "ArrowUp", "ArrowDown"]) {
  press(key);
  await frames();
  out.steps.push([key, cursor()]);
}
await shot("catalog-keyboard-cursor");
press("Enter");
const detail = document.querySelector("#catalog-detail");
out.detail = detail.hidden ? null : document.querySelector("#catalog-detail-title").textContent;
out.selected = [...document.querySelectorAll("#catalog-rows .catalog-row.selected")].map((row) => Number(row.dataset.index));
return JSON.stringify(out);
)JS";

TEST(CatalogWindow, TheKeyboardCursorMovesThroughTheListAndEnterOpensTheDetails) {
  DemoCatalogWorld demo;
  auto answer = parse_json_strict(testing::run_window(
      demo.state(), testing::after_signing_in_as_alice(std::string(kOpenCatalog) + kKeys), "catalog-keys"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["loaded"], true);
  // 31 is the last of the demo catalog's 32 packages.
  EXPECT_EQ((*answer)["steps"], Json::array({{"focus", 0}, {"ArrowDown", 1}, {"ArrowDown", 2}, {"ArrowUp", 1}, {"End", 31},
                                             {"ArrowDown", 31}, {"Home", 0}, {"ArrowUp", 0}, {"ArrowDown", 1}}));
  EXPECT_EQ((*answer)["detail"], "Northern Europe: Summit Routes");
  EXPECT_EQ((*answer)["selected"], Json::array({1}));
}

}  // namespace
}  // namespace korvelin::shell
