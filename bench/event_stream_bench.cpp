// Throughput of the event-stream reader on a recorded stream of 64 MiB of
// mixed events (snapshots, maintenance and content changes, release events,
// keep-alives, unknown events, multi-line data, CRLF line ends) fed in 8 KiB
// slices: the tokenizer alone, and the whole parser with payload decoding
// and application to the view states (no window attached, so the emits
// stop at the missing application handle). Each prints MB/s and the heap
// allocations per MiB of stream, which must stay far below one per byte.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "event_stream/apply.h"
#include "event_stream/tokenizer.h"
#include "support/api_state_fixture.h"
#include "sim/event_stream_routes.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// Counting replacements of the global allocation functions: malloc and free
// pair correctly here, which the compiler cannot see through the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace korvelin {
namespace {

constexpr size_t kStreamBytes = 64u << 20;
constexpr size_t kSliceBytes = 8192;

const std::string& recorded_stream() {
  static const std::string stream = [] {
    using testing::sse_event;
    const std::vector<Content> one = {{"premium", "en", "5e1f0c2a-7d3b-4c6e-9a8f-000000000101", 7}};
    const std::vector<Content> three = {{"premium", "en", "5e1f0c2a-7d3b-4c6e-9a8f-000000000101", 8},
                                        {"premium", "ru", "5e1f0c2a-7d3b-4c6e-9a8f-000000000102", 3},
                                        {"free", "zh-CN", "5e1f0c2a-7d3b-4c6e-9a8f-000000000103", 12}};
    const std::string round =
        sse_event("maintenance_changed", testing::maintenance_changed_data({true, "Back at five \xE2\x80\x94 sorry"})) +
        ": heartbeat\n\n" + sse_event("content_changed", testing::content_changed_data(three)) +
        "event: launcher_release_changed\r\ndata: {\"schemaVersion\":1,\r\ndata: \"launcherRelease\":"
        "{\"channel\":\"stable\",\"platform\":\"windows-x86_64\",\"version\":\"0.1.8\"}}\r\n\r\n" +
        "id: 42\nevent: unknown_event\ndata: ignored\n\n" +
        sse_event("maintenance_changed", testing::maintenance_changed_data({false, std::nullopt})) +
        sse_event("content_changed", testing::content_changed_data(one));
    std::string out = sse_event("snapshot", testing::snapshot_data({false, std::nullopt}, one));
    while (out.size() + round.size() <= kStreamBytes) out += round;
    return out;
  }();
  return stream;
}

void report(benchmark::State& state, uint64_t allocations) {
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(recorded_stream().size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["allocs/MiB"] = static_cast<double>(allocations) / (bytes / (1u << 20));
}

void BM_TokenizerAlone(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    EventTokenizer tokenizer;
    size_t events = 0;
    for (size_t at = 0; at < stream.size(); at += kSliceBytes) {
      std::string_view slice = std::string_view(stream).substr(at, kSliceBytes);
      for (;;) {
        const auto step = tokenizer.next(slice);
        if (step == EventTokenizer::Step::need_more) break;
        if (step == EventTokenizer::Step::failed) return state.SkipWithError("the recorded stream broke");
        events += tokenizer.data().size() > 0;
      }
    }
    benchmark::DoNotOptimize(events);
    allocations += g_allocations.load() - before;
  }
  report(state, allocations);
}
BENCHMARK(BM_TokenizerAlone)->Unit(benchmark::kMillisecond);

void BM_ParseAndApply(benchmark::State& state) {
  const std::string& stream = recorded_stream();
  auto api = testing::make_test_api_state();
  api->auth_watch.send(std::string("bench-token"));
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = g_allocations.load();
    EventStreamParser parser(*api, "bench-token");
    for (size_t at = 0; at < stream.size(); at += kSliceBytes) {
      const FeedResult fed = parser.feed(std::string_view(stream).substr(at, kSliceBytes));
      if (!std::holds_alternative<StreamGoesOn>(fed)) return state.SkipWithError("the recorded stream broke");
    }
    allocations += g_allocations.load() - before;
  }
  benchmark::DoNotOptimize(api->maintenance_view.lock_or_die(kMaintenanceLock)->revision);
  report(state, allocations);
}
BENCHMARK(BM_ParseAndApply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelin
