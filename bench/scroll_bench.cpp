// Scrolling a long list on the launcher's own page under one hardware-
// acceleration policy: fills the Catalog screen with 3,000 rows, scrolls the
// content area on every animation frame for three seconds and prints the
// frame intervals. Run under a display (bench/startup_bench.py documents the
// Xvfb set-up; tests/gui/with-xvfb.sh runs any command under one):
//
//   korvelin_scroll_bench always|never

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string_view>

#include "config/asset_table.h"
#include "config/generated_context.h"
#include "gui/page_probe.h"
#include "shell/webkit/webkit_shell.h"

namespace {

// Runs as the body of an async function, hence the bare await and return. It waits for load only
// if the page is not yet complete, because a load event that has already fired would never settle
// the promise. Quantiles index the sorted gaps: with 180 gaps, p95 is floor(0.95 * 180) = 171. The
// result carries the final scrollTop so that a run in which the area did not move can be told
// apart.
constexpr char kScroll[] = R"JS(
if (document.readyState !== "complete") await new Promise((r) => addEventListener("load", r, { once: true }));
document.querySelector("[data-screen=catalog]").click();
const list = document.createElement("ul");
list.className = "list";
for (let i = 0; i < 3000; ++i) {
  const row = document.createElement("li");
  row.textContent = `Package ${i} \u2014 version 1.${i % 97}.${i % 13} \u2014 ${(i * 7919) % 100000} bytes`;
  list.append(row);
}
document.querySelector("#screen-catalog").append(list);
const area = document.querySelector(".content");
const times = [];
await new Promise((done) => {
  const start = performance.now();
  const step = (now) => {
    times.push(now);
    area.scrollTop += 24;
    if (now - start < 3000) requestAnimationFrame(step); else done();
  };
  requestAnimationFrame(step);
});
const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(q * gaps.length))];
return JSON.stringify({ frames: gaps.length, median: at(0.5), p95: at(0.95), max: gaps.at(-1),
                        over50: gaps.filter((g) => g > 50).length, scrolled: area.scrollTop });
)JS";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::string_view(argv[1]) != "always" && std::string_view(argv[1]) != "never")) {
    std::fprintf(stderr, "usage: %s always|never\n", argv[0]);
    return 2;
  }
  auto context = korvelin::build_generated_context(korvelin::embedded_asset_table());
  if (!context) return 1;
  korvelin::shell::WebKitShell shell(std::move(*context),
                                     {.hardware_acceleration = std::string_view(argv[1]) == "always"});
  // The page-load callback captures this pointer by reference and is built before the app exists,
  // so the pointer must be filled in before run() starts.
  korvelin::shell::WebKitApp* app = nullptr;
  bool probing = false;
  korvelin::shell::ShellSetup setup;
  setup.on_page_load = [&](korvelin::shell::Window&, korvelin::shell::PageLoadPhase phase) {
    // The phase is tested first, so earlier phases leave the flag alone. The first finished load
    // sets it, and a later one cannot start a second measurement.
    if (phase != korvelin::shell::PageLoadPhase::finished || std::exchange(probing, true)) return;
    // The reply arrives through a callback, so the exit is requested there and the app keeps
    // running while the page scrolls.
    korvelin::testing::call_in_page(app->web_view("main"), kScroll, [&](std::string result) {
      std::printf("%s %s\n", argv[1], result.c_str());
      app->handle().exit(0);
    });
  };
  auto built = shell.build_webkit(std::move(setup));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  app = built->get();
  auto code = app->run({});
  // A run that yields no exit code counts as a failure.
  return code ? *code : 1;
}
