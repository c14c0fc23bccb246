// The web engine's floor for the catalog's hand-over: the smallest WebKitGTK
// program that does what the launcher does with a catalog's answer. Its page
// asks with one script message; the native side answers with the text the
// launcher hands over (read from a file before the window opens, so that
// nothing is fetched or rewritten on the way), as counted bytes in a reply
// object {ok, json}, as the launcher's page bridge does; the page parses the
// text with JSON.parse and shows the first rows of the list, then waits for
// two animation frames (the rows' frame painted). The web view's settings
// mirror the launcher's (sandboxed web process, scripts on, no developer
// extras, no hardware acceleration and no DMA-BUF renderer, the window's
// size). It prints one line "RESULT {...}" with the same figures the page
// catalog benchmark takes of the launcher's runs. Run under a display:
//
//   korvelin_bare_catalog_page ANSWER_FILE

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

#include "bare_window.h"
#include "web_process.h"

namespace {

using namespace korvelin::bench;

constexpr char kPage[] = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>bare catalog</title>
<style>
html,body{margin:0;height:100%;background:#0f141c;color:#e6ebf2;font:14px sans-serif}
#viewport{position:absolute;inset:0;overflow:auto}
.row{position:absolute;left:0;right:0;height:36px;display:flex;align-items:center;gap:12px;padding:0 12px}
.row span{overflow:hidden;white-space:nowrap;text-overflow:ellipsis}
.title{flex:1}
</style></head><body><div id="viewport"><div id="rows"></div></div>
<script type="module">
const now = () => performance.timeOrigin + performance.now();
const handler = window.webkit.messageHandlers.bare;
const out = {};
await new Promise((resolve) => setTimeout(resolve, 500));
await handler.postMessage("ready");
out.clickAt = now();
const reply = await handler.postMessage("catalog");
out.replyAt = now();
const parseStart = now();
const answer = JSON.parse(reply.json);
out.parsedAt = now();
out.parseMs = out.parsedAt - parseStart;
globalThis.kept = answer;
const items = answer.catalog;
const rowsBox = document.querySelector("#rows");
const count = Math.min(items.length, Math.ceil(850 / 36) + 12);
for (let i = 0; i < count; i++) {
  const item = items[i];
  const row = document.createElement("div");
  row.className = "row";
  row.style.transform = `translateY(${i * 36}px)`;
  const title = item.catalogMetadata?.title ?? item.packageCode;
  for (const [name, text] of [["title", title], ["region", item.regionCode ?? ""], ["version", item.version],
                              ["plan", item.requiredPlan]]) {
    const cell = document.createElement("span");
    cell.className = name;
    cell.textContent = text;
    row.append(cell);
  }
  rowsBox.append(row);
}
out.rowsAt = now();
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
out.paintedAt = now();
out.rows = rowsBox.children.length;
out.items = items.length;
await handler.postMessage(JSON.stringify(out));
</script></body></html>
)HTML";

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Run {
  std::string* answer = nullptr;  // handed over once, then owned by the web view's bytes
  std::size_t answer_bytes = 0;
  ProcFigures before, after, settled;
  RssSampler sampler;
  double answered_ms = 0, ui_cpu_start = 0, ui_cpu_ms = 0;
  std::string page;  // what the page reported
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  JSCContext* context = jsc_value_get_context(value);
  char* raw = jsc_value_to_string(value);
  const std::string text = raw == nullptr ? "" : raw;
  g_free(raw);
  if (text == "ready") {
    run.before = web_process_figures();
    run.sampler.start(run.before.pids);
    run.ui_cpu_start = thread_cpu_ms();
    reply_with_text(reply, context, new std::string("null"));
  } else if (text == "catalog") {
    run.answered_ms = wall_ms();
    reply_with_text(reply, context, std::exchange(run.answer, nullptr));
  } else {
    run.after = web_process_figures();
    run.sampler.stop();
    run.ui_cpu_ms = thread_cpu_ms() - run.ui_cpu_start;
    run.page = text;
    reply_with_text(reply, context, new std::string("null"));
    g_timeout_add(
        3000,
        [](gpointer data) -> gboolean {
          auto& run = *static_cast<Run*>(data);
          run.settled = web_process_figures();
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &run);
  }
  return TRUE;
}

// A number the page reported, or 0.
double page_number(const std::string& page, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\":";
  const auto at = page.find(quoted);
  return at == std::string::npos ? 0 : std::strtod(page.c_str() + at + quoted.size(), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ANSWER_FILE\n", argv[0]);
    return 2;
  }
  Run run;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bare_catalog_page: cannot read %s\n", argv[1]);
      return 2;
    }
    run.answer = new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run.answer_bytes = run.answer->size();
  }
  const BareWindow bare = open_bare_window(kPage, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, on_message, &run);
  if (bare.context == nullptr) {
    std::fprintf(stderr, "bare_catalog_page: cannot open the display\n");
    return 1;
  }
  gtk_main();

  const std::string& page = run.page;
  const auto at = [&](std::string_view key) { return page_number(page, key); };
  std::printf(
      "RESULT {\"items\":%.0f,\"replyBytes\":%zu,\"rows\":%.0f,\"status\":\"bare\",\"fetchMs\":0,"
      "\"toPageMs\":%.3f,\"parseMs\":%.3f,\"replyToRowsMs\":%.3f,\"replyToPaintMs\":%.3f,\"clickToPaintMs\":%.3f,"
      "\"webProcesses\":%d,\"webCpuMs\":%.3f,\"webRssBeforeMiB\":%.3f,\"webRssMiB\":%.3f,\"webHwmMiB\":%.3f,"
      "\"webSettledMiB\":%.3f,\"webRssAtAnswerMiB\":%.3f,\"webRssAtReplyMiB\":%.3f,\"webRssAtParsedMiB\":%.3f,"
      "\"webSettledCpuMs\":%.3f,\"uiMainCpuMs\":%.3f,\"filterMs\":[]}\n",
      at("items"), run.answer_bytes, at("rows"), at("replyAt") - run.answered_ms, at("parseMs"),
      at("rowsAt") - run.answered_ms, at("paintedAt") - run.answered_ms, at("paintedAt") - at("clickAt"),
      run.after.processes, run.after.cpu_ms - run.before.cpu_ms, run.before.rss_mib, run.after.rss_mib,
      run.after.hwm_mib, run.settled.rss_mib, run.sampler.at(run.answered_ms), run.sampler.at(at("replyAt")),
      run.sampler.at(at("parsedAt")), run.settled.cpu_ms - run.before.cpu_ms, run.ui_cpu_ms);
  gtk_widget_destroy(bare.window);
  g_object_unref(bare.context);
  return 0;
}
