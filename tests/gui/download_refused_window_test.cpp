// A download the native side refuses before anything of it happened (its one
// download slot is taken), in the real window (under Xvfb) against the API
// double: the panel and the row end at a failure with Retry, not at "Getting
// ready"; the banner says it while the user is away from Downloads, stays
// when another action (the update check) goes on, and on Downloads, where the
// panel says it, is not shown a second time.

#include <gtest/gtest.h>

#include <string>

#include "api/state/download_slot.h"
#include "core/json.h"
#include "gui/demo_catalog.h"
#include "gui/launcher_window.h"

namespace korvelin::shell {
namespace {

constexpr char kRefused[] = R"JS(
document.querySelector("[data-screen=catalog]").click();
out.loaded = await until(() => document.querySelector("#screen-catalog").dataset.loaded === "true");
const row = () => document.querySelector("#catalog-rows .catalog-row");
const failure = document.querySelector("#download-failure");
const banner = document.querySelector("#error-banner");
const panel = () => ({
  step: document.querySelector("#download-progress-state").textContent,
  failure: failure.hidden ? null : failure.textContent,
  retry: !document.querySelector("#download-retry").hidden,
  banner: banner.hidden ? null : document.querySelector("#error-message").textContent,
});
row().querySelector(".catalog-download").click();
await until(() => !failure.hidden);
out.onCatalog = { ...panel(), row: row().querySelector("[data-cell=state]").textContent,
  rowButton: !row().querySelector(".catalog-download").disabled };
await shot("download-refused-catalog");
// The update line's check runs to its end (there is no update service here).
const line = document.querySelector("#update-line");
document.querySelector("#update-line-actions [data-action=check]").click();
out.checked = await until(() => line.dataset.state === "failed");
out.bannerAfterCheck = panel().banner;
document.querySelector("[data-screen=downloads]").click();
document.querySelector("#download-retry").click();
await until(() => !failure.hidden);
out.onDownloads = panel();
await shots("download-refused-downloads");
return JSON.stringify(out);
)JS";

TEST(DownloadWindow, ARefusalBeforeAnyProgressEndsInAFailureWithRetryAndItsBannerIsItsOwn) {
  testing::DemoCatalogWorld demo;
  auto state = demo.state();
  // Another download holds the launcher's one download slot.
  auto held = take_download_slot(state->download_state, "another-download");
  ASSERT_TRUE(held.has_value());
  auto answer = parse_json_strict(testing::run_window(state, testing::after_signing_in_as_alice(kRefused), "download-refused"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["loaded"], true);
  const std::string refusal(kDownloadBusyMessage);
  EXPECT_EQ((*answer)["onCatalog"], Json({{"step", "Failed"},
                                          {"failure", refusal},
                                          {"retry", true},
                                          {"banner", "Northern Europe: Hiking Trails: " + refusal},
                                          {"row", "Not installed"},
                                          {"rowButton", true}}));
  EXPECT_EQ((*answer)["checked"], true);
  EXPECT_EQ((*answer)["bannerAfterCheck"], "Northern Europe: Hiking Trails: " + refusal)
      << "the update check's progress took the download's message away";
  EXPECT_EQ((*answer)["onDownloads"], Json({{"step", "Failed"}, {"failure", refusal}, {"retry", true}, {"banner", nullptr}}));
}

}  // namespace
}  // namespace korvelin::shell
