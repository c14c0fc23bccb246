// The page side of a large catalog: the launcher's own page, signed in against
// the API double, opens the Catalog screen with a catalog of 32 packages and
// one of 100,000, and a bare WebKitGTK program (bench/bare_catalog_page.cpp,
// the web engine's floor) is handed the very texts the launcher's page gets
// for both, parses them and shows their first rows. The four take turns in
// rounds, each run in a fresh process (and so a fresh web process), after one
// warm-up run of each (the launcher's warm-up runs write the texts for the
// bare program). For every run it prints the time from the catalog's reply to
// the first rows painted, and the web process's memory and CPU time; for
// every round the 100k - 32 differences and the launcher against the bare
// program with 100,000 (time from the reply to the first rows painted, and
// web RSS at first paint: as it is, above what the web processes held before
// the click, and what 100,000 add over 32), and the medians and ranges at the
// end. Run under a display:
//
//   tests/gui/with-xvfb.sh build/korvelin_page_catalog_bench [rounds]
//
// Timeline of one run (milliseconds on the wall clock, both sides):
//   command   the page sent content_sync (the catalog screen's command; its
//             "catalog" member is the catalog_list array)
//   answered  the native answer was ready (the fetch is done; the bare
//             program: the message arrived, its text already in memory)
//   in page   the reply reached the page's promise
//   parsed    the page's JSON.parse of the reply returned
//   rows      the first rows are in the list
//   painted   two animation frames later (the rows' frame was painted)
// Web process figures come from /proc of the WebKitWebProcess under this
// process: CPU time (user + system) and RSS from just before the click to
// "painted", its peak RSS (VmHWM), and its RSS again after a few idle seconds.
// Its RSS is also sampled every 5 ms on a thread of this process and read off at
// "answered", "in page" and "parsed" (the first sample at or after each).
// "UI main" is the CPU time of this process's main thread over the same span
// (the reply's conversion and send). Last, a few keystrokes in the filter are
// timed (each filters the whole list and renders).

#include <glib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "web_process.h"
#include "commands/dispatcher.h"
#include "config/asset_table.h"
#include "config/generated_context.h"
#include "core/json.h"
#include "gui/launcher_window.h"
#include "gui/page_probe.h"
#include "shell/webkit/reply_text.h"
#include "shell/webkit/webkit_shell.h"
#include "sim/content_routes.h"
#include "sim/demo_content.h"
#include "support/signin_fixture.h"
#include "update_exit/exit_update.h"
#include "updater/update_state.h"

namespace {

using korvelin::bench::median;
using korvelin::bench::ProcFigures;
using korvelin::bench::RssSampler;
using korvelin::bench::wall_ms;
using korvelin::bench::web_process_figures;

using namespace korvelin;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---- one run -------------------------------------------------------------

// Signs in as alice through the form (as the window tests do) and lets the
// page settle.
const std::string kSignIn = testing::after_signing_in_as_alice(R"JS(
await new Promise((r) => setTimeout(r, 500));
return JSON.stringify(out);
)JS");

// Opens the catalog and waits for its first rows to be painted. The reply's
// arrival and the parse are seen by wrapping the message handler's
// postMessage and JSON.parse, which the page's own code calls by name.
constexpr char kOpenCatalog[] = R"JS(
const now = () => performance.timeOrigin + performance.now();
const rowsBox = document.querySelector("#catalog-rows");
const handler = globalThis.webkit.messageHandlers.korvelin;
const post = handler.postMessage.bind(handler);
out.replyAt = null;
out.parseMs = null;
out.jsonChars = null;
try {
  handler.postMessage = async (text) => {
    const reply = await post(text);
    if (text.startsWith('{"cmd":"content_sync"')) {
      out.replyAt = now();
      out.jsonChars = reply.json.length;
    }
    return reply;
  };
} catch {}
const parse = JSON.parse;
JSON.parse = function (text, reviver) {
  const start = now();
  const value = parse(text, reviver);
  if (typeof text === "string" && text.length === out.jsonChars) {
    out.parsedAt = now();
    out.parseMs = out.parsedAt - start;
  }
  return value;
};
const painted = new Promise((resolve) => {
  new MutationObserver((_, observer) => {
    if (!rowsBox.querySelector(".catalog-row")) return;
    observer.disconnect();
    out.rowsAt = now();
    requestAnimationFrame(() => requestAnimationFrame(() => { out.paintedAt = now(); resolve(true); }));
  }).observe(rowsBox, { childList: true });
});
out.clickAt = now();
document.querySelector("[data-screen=catalog]").click();
out.painted = await Promise.race([painted, new Promise((r) => setTimeout(() => r(false), 120000))]);
JSON.parse = parse;
out.rows = rowsBox.querySelectorAll(".catalog-row").length;
out.status = document.querySelector("#catalog-status").textContent;
return JSON.stringify(out);
)JS";

// Typing in the filter once the list is shown: each keystroke filters the
// whole list and renders, synchronously in the input handler.
constexpr char kFilter[] = R"JS(
const input = document.querySelector("#catalog-filter");
out.filterMs = [];
for (const text of ["e", "eu", "eu-n", "eu-no", ""]) {
  input.value = text;
  const start = performance.now();
  input.dispatchEvent(new Event("input"));
  out.filterMs.push(performance.now() - start);
}
return JSON.stringify(out);
)JS";

// What one run measured, as the child prints it for the parent.
struct RunResult {
  Json page;
  double command_ms = 0, answered_ms = 0;  // native wall clock
  std::size_t reply_bytes = 0;
  ProcFigures before, after, settled;
  RssSampler sampler;
  Json filter_ms = Json::array();
  double ui_main_cpu_ms = 0;
};

constexpr guint kSettleMs = 3000;

int run_one(std::size_t items, const std::string& dump) {
  testing::SignInWorld world;
  testing::ContentModel content({testing::auth_model_accounts(world.model)});
  testing::install_demo_content(content, {.catalog_items = items, .maintenance_message = std::nullopt});
  content.install(*world.server);
  std::shared_ptr<ApiState> state(world.demo_state());

  auto context = build_generated_context(embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "no context: %s\n", context.error().c_str());
    return 1;
  }
  shell::WebKitShell shell(std::move(*context), shell::WebKitShellOptions{});
  RunResult result;
  shell::ShellSetup setup;
  setup.states.manage(state);
  setup.states.manage(new_update_state());
  setup.states.manage(std::make_shared<ExitUpdateState>());
  setup.setup.push_back([state](const shell::AppHandle& handle) -> TextResult<void> {
    **state->event_sink.lock() = handle.event_sink();
    return {};
  });
  // The catalog's command is timed where the native side answers it.
  setup.invoke_handler = [&result, &dump](shell::Invocation& invocation) {
    if (invocation.command == "content_sync") {
      result.command_ms = wall_ms();
      invocation.resolver = shell::InvokeResolver(
          [&result, &dump, forward = std::move(invocation.resolver)](shell::InvokeReply reply) mutable {
            result.answered_ms = wall_ms();
            result.reply_bytes = reply.json.size();
            // The text the page is handed, for the bare program (a warm-up run's figures are not counted).
            if (!dump.empty()) {
              std::string text = reply.json;
              shell::escape_non_ascii_json(text);
              std::ofstream(dump, std::ios::binary) << text;
            }
            if (reply.ok) {
              forward.resolve_json(std::move(reply.json));
            } else {
              forward.reject_json(std::move(reply.json));
            }
          });
    }
    return handle_ipc_invoke(invocation);
  };

  shell::WebKitApp* app = nullptr;
  bool started = false;
  double ui_cpu_start = 0;
  std::string failure;
  const std::string prelude = testing::kPageScriptPrelude;
  const auto in_page = [&](const std::string& script, std::function<void(std::string)> then) {
    testing::call_in_page(app->web_view("main"), prelude + script, std::move(then));
  };
  const auto fail = [&](std::string why) {
    failure = std::move(why);
    app->handle().exit(1);
  };
  // Last: typing in the filter, then the end of the run.
  const auto type_in_filter = [&] {
    in_page(kFilter, [&](std::string typed) {
      auto answer = parse_json_strict(typed);
      if (!answer || !(*answer)["filterMs"].is_array()) return fail("filter: " + typed);
      result.filter_ms = (*answer)["filterMs"];
      app->handle().exit(0);
    });
  };
  // What stays once the page has been idle for a while (and collected).
  std::function<void()> then_settle = [&] {
    result.settled = web_process_figures();
    type_in_filter();
  };
  setup.on_page_load = [&](shell::Window&, shell::PageLoadPhase phase) {
    if (phase != shell::PageLoadPhase::finished || std::exchange(started, true)) return;
    in_page(kSignIn, [&](std::string signed_in) {
      if (signed_in.find("\"signedIn\":true") == std::string::npos) return fail("sign-in: " + signed_in);
      result.before = web_process_figures();
      result.sampler.start(result.before.pids);
      ui_cpu_start = thread_cpu_ms();
      in_page(kOpenCatalog, [&](std::string opened) {
        result.after = web_process_figures();
        result.sampler.stop();
        result.ui_main_cpu_ms = thread_cpu_ms() - ui_cpu_start;
        auto page = parse_json_strict(opened);
        if (!page || !(*page)["painted"].is_boolean() || !(*page)["painted"].get<bool>()) {
          return fail("catalog: " + opened);
        }
        result.page = std::move(*page);
        g_timeout_add(
            kSettleMs,
            [](gpointer data) -> gboolean {
              (*static_cast<std::function<void()>*>(data))();
              return G_SOURCE_REMOVE;
            },
            &then_settle);
      });
    });
  };
  auto built = shell.build_webkit(std::move(setup));
  if (!built) {
    std::fprintf(stderr, "no window: %s\n", built.error().c_str());
    return 1;
  }
  app = built->get();
  auto code = app->run({});
  if (!code || *code != 0) {
    std::fprintf(stderr, "run failed: %s\n", failure.c_str());
    return 1;
  }
  const Json& page = result.page;
  const auto at = [&](const char* key) {
    return page.contains(key) && page[key].is_number() ? page[key].get<double>() : 0.0;
  };
  Json line = {
      {"items", items},
      {"replyBytes", result.reply_bytes},
      {"rows", page["rows"]},
      {"status", page["status"]},
      {"fetchMs", result.answered_ms - result.command_ms},
      {"toPageMs", at("replyAt") - result.answered_ms},
      {"parseMs", at("parseMs")},
      {"replyToRowsMs", at("rowsAt") - result.answered_ms},
      {"replyToPaintMs", at("paintedAt") - result.answered_ms},
      {"clickToPaintMs", at("paintedAt") - at("clickAt")},
      {"webProcesses", result.after.processes},
      {"webCpuMs", result.after.cpu_ms - result.before.cpu_ms},
      {"webRssBeforeMiB", result.before.rss_mib},
      {"webRssMiB", result.after.rss_mib},
      {"webHwmMiB", result.after.hwm_mib},
      {"webSettledMiB", result.settled.rss_mib},
      {"webRssAtAnswerMiB", result.sampler.at(result.answered_ms)},
      {"webRssAtReplyMiB", result.sampler.at(at("replyAt"))},
      {"webRssAtParsedMiB", result.sampler.at(at("parsedAt"))},
      {"webSettledCpuMs", result.settled.cpu_ms - result.before.cpu_ms},
      {"uiMainCpuMs", result.ui_main_cpu_ms},
      {"filterMs", result.filter_ms},
  };
  std::printf("RESULT %s\n", to_compact_json(line).c_str());
  return 0;
}

// ---- the pairs -----------------------------------------------------------

// Runs a command that prints one line "RESULT {...}"; answers that JSON.
std::optional<Json> spawn_result(const std::string& command, const std::string& log) {
  FILE* pipe = ::popen((command + " 2>>'" + log + "'").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  const int status = ::pclose(pipe);
  const auto at = output.find("RESULT ");
  if (status != 0 || at == std::string::npos) return std::nullopt;
  const auto end = output.find('\n', at);
  auto parsed = parse_json_strict(output.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void print_run(const char* side, const Json& r) {
  const auto n = [&](const char* key) { return r[key].get<double>(); };
  std::printf(
      "  %-9s reply %5.1f MB, fetch %5.0f ms | reply->page %4.0f, parse %4.0f, reply->rows %4.0f, reply->painted %4.0f ms"
      " | web CPU %4.0f ms, RSS %5.1f -> %5.1f MiB (peak %5.1f, %.0f s later %5.1f) | UI main CPU %3.0f ms  [%s]\n",
      side, n("replyBytes") / 1e6, n("fetchMs"), n("toPageMs"), n("parseMs"), n("replyToRowsMs"), n("replyToPaintMs"),
      n("webCpuMs"), n("webRssBeforeMiB"), n("webRssMiB"), n("webHwmMiB"), kSettleMs / 1000.0, n("webSettledMiB"),
      n("uiMainCpuMs"), r["status"].get<std::string>().c_str());
  if (r["filterMs"].empty()) return;  // the bare program has no filter
  std::string typed;
  for (const Json& ms : r["filterMs"]) typed += " " + std::to_string(static_cast<int>(ms.get<double>() + 0.5));
  std::printf("            click->painted %.0f ms; filter keystrokes \"e\" \"eu\" \"eu-n\" \"eu-no\" cleared:%s ms\n",
              n("clickToPaintMs"), typed.c_str());
}

// The median keystroke of a run (the cleared filter counts too).
double median_keystroke(const Json& r) {
  std::vector<double> values;
  for (const Json& ms : r["filterMs"]) values.push_back(ms.get<double>());
  return median(values);
}

// What a run holds in its web processes at first paint above what they held before the click.
double rss_rise(const Json& r) { return r["webRssMiB"].get<double>() - r["webRssBeforeMiB"].get<double>(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--run") {
    return run_one(static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10)), argc >= 4 ? argv[3] : "");
  }
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string bare = (self.parent_path() / "korvelin_bare_catalog_page").string();
  const std::string log = (std::filesystem::temp_directory_path() / "korvelin_page_catalog_bench.log").string();
  const auto answer_file = [](std::size_t items) {
    return (std::filesystem::temp_directory_path() / ("korvelin_page_catalog_answer_" + std::to_string(items) + ".json")).string();
  };
  std::filesystem::remove(log);
  constexpr std::size_t kSmall = 32, kLarge = 100000;

  const auto checked = [&](std::optional<Json> result, const char* what) {
    if (!result) {
      std::fprintf(stderr, "a run of %s failed; its output is in %s\n", what, log.c_str());
      std::exit(1);
    }
    return *result;
  };
  const auto run = [&](std::size_t items, const std::string& dump = "") {
    const std::string command = "'" + self.string() + "' --run " + std::to_string(items) + (dump.empty() ? "" : " '" + dump + "'");
    return checked(spawn_result(command, log), items == kSmall ? "the launcher with 32 packages" : "the launcher with 100,000 packages");
  };
  const auto run_bare = [&](std::size_t items) {
    return checked(spawn_result("'" + bare + "' '" + answer_file(items) + "'", log), "the bare program");
  };

  std::printf("page side of the catalog: the launcher with %zu and with %zu packages, and the bare program handed the\n"
              "launcher's texts of both; %d rounds in rotating order after one warm-up run of each\n",
              kSmall, kLarge, pairs);
  // The launcher's warm-up runs also write the texts its page is handed, for the bare program.
  run(kSmall, answer_file(kSmall));
  run(kLarge, answer_file(kLarge));
  run_bare(kSmall);
  run_bare(kLarge);
  std::vector<double> paint_small, paint_large, to_page, parse, rss, hwm, settled, cpu, ui_cpu, keystroke;
  std::vector<double> at_answer, at_reply, at_parsed;
  std::vector<double> paint_bare, rise_large, rise_bare, paint_ratio, rise_ratio, rss_ratio, own_large, own_bare, own_ratio;
  for (int i = 0; i < pairs; ++i) {
    // The four runs take turns at going first.
    Json small, large, small_floor, floor;
    for (int k = 0; k < 4; ++k) {
      switch ((i + k) % 4) {
        case 0: small = run(kSmall); break;
        case 1: large = run(kLarge); break;
        case 2: small_floor = run_bare(kSmall); break;
        default: floor = run_bare(kLarge); break;
      }
    }
    const auto diff = [&](const char* key) { return large[key].get<double>() - small[key].get<double>(); };
    std::printf("round %d\n", i + 1);
    print_run("32", small);
    print_run("100k", large);
    print_run("bare 32", small_floor);
    print_run("bare 100k", floor);
    std::printf("  100k - 32: RSS %+6.1f MiB (peak %+6.1f, later %+6.1f), web CPU %+5.0f ms, UI main CPU %+4.0f ms\n",
                diff("webRssMiB"), diff("webHwmMiB"), diff("webSettledMiB"), diff("webCpuMs"), diff("uiMainCpuMs"));
    std::printf("  100k - 32, web RSS along the way: answer ready %+6.1f, reply in page %+6.1f, parsed %+6.1f,"
                " first paint %+6.1f MiB\n",
                diff("webRssAtAnswerMiB"), diff("webRssAtReplyMiB"), diff("webRssAtParsedMiB"), diff("webRssMiB"));
    const double paint = large["replyToPaintMs"].get<double>() / floor["replyToPaintMs"].get<double>();
    const double rise = rss_rise(large) / rss_rise(floor);
    const double whole = large["webRssMiB"].get<double>() / floor["webRssMiB"].get<double>();
    // What the 100,000 items add over the 32, in each program: the hand-over's own memory.
    const double own = large["webRssMiB"].get<double>() - small["webRssMiB"].get<double>();
    const double own_floor = floor["webRssMiB"].get<double>() - small_floor["webRssMiB"].get<double>();
    std::printf("  launcher/bare with 100k: reply->painted %.3f; web RSS at first paint %.3f, above before the click"
                " %+.1f / %+.1f MiB = %.3f, 100k - 32 %+.1f / %+.1f MiB = %.3f\n",
                paint, whole, rss_rise(large), rss_rise(floor), rise, own, own_floor, own / own_floor);
    own_large.push_back(own);
    own_bare.push_back(own_floor);
    own_ratio.push_back(own / own_floor);
    paint_bare.push_back(floor["replyToPaintMs"].get<double>());
    rise_large.push_back(rss_rise(large));
    rise_bare.push_back(rss_rise(floor));
    paint_ratio.push_back(paint);
    rise_ratio.push_back(rise);
    rss_ratio.push_back(whole);
    at_answer.push_back(diff("webRssAtAnswerMiB"));
    at_reply.push_back(diff("webRssAtReplyMiB"));
    at_parsed.push_back(diff("webRssAtParsedMiB"));
    paint_small.push_back(small["replyToPaintMs"].get<double>());
    paint_large.push_back(large["replyToPaintMs"].get<double>());
    to_page.push_back(large["toPageMs"].get<double>());
    parse.push_back(large["parseMs"].get<double>());
    rss.push_back(diff("webRssMiB"));
    hwm.push_back(diff("webHwmMiB"));
    settled.push_back(diff("webSettledMiB"));
    cpu.push_back(diff("webCpuMs"));
    ui_cpu.push_back(diff("uiMainCpuMs"));
    keystroke.push_back(median_keystroke(large));
  }
  const auto range = [](const std::vector<double>& v) {
    char text[48];
    std::snprintf(text, sizeof text, "range %.3f-%.3f", *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return std::string(text);
  };
  std::printf("median of %d rounds\n", pairs);
  std::printf("  reply->painted: 32 %.0f ms, 100k %.0f ms, bare %.0f ms; of the 100k: reply->page %.0f ms, parse %.0f ms\n",
              median(paint_small), median(paint_large), median(paint_bare), median(to_page), median(parse));
  std::printf("  launcher/bare with 100k: reply->painted %.3f (%s, goal <= 1.05); web RSS at first paint %.3f (%s),\n"
              "    above before the click %+.1f / %+.1f MiB = %.3f (%s, goal <= 1.0),"
              " 100k - 32 %+.1f / %+.1f MiB = %.3f (%s)\n",
              median(paint_ratio), range(paint_ratio).c_str(), median(rss_ratio), range(rss_ratio).c_str(),
              median(rise_large), median(rise_bare), median(rise_ratio), range(rise_ratio).c_str(), median(own_large),
              median(own_bare), median(own_ratio), range(own_ratio).c_str());
  std::printf("  100k - 32: web RSS at first paint %+.1f MiB, peak %+.1f MiB, %.0f s later %+.1f MiB;"
              " web CPU %+.0f ms; UI main CPU %+.0f ms\n",
              median(rss), median(hwm), kSettleMs / 1000.0, median(settled), median(cpu), median(ui_cpu));
  std::printf("  100k - 32, web RSS along the way: answer ready %+.1f, reply in page %+.1f, parsed %+.1f MiB\n",
              median(at_answer), median(at_reply), median(at_parsed));
  std::printf("  a filter keystroke over 100k: %.0f ms\n", median(keystroke));
  std::filesystem::remove(answer_file(kSmall));
  std::filesystem::remove(answer_file(kLarge));
  return 0;
}
