// Transport costs over loopback TLS: how long a stop request takes to end a
// stalled transfer (it should be well under a second), and how fast a body
// of the full 16 MiB is read and parsed; and the strict reader alone on
// bodies of that size.

#include <benchmark/benchmark.h>

#include <chrono>
#include <stop_token>
#include <thread>

#include "api/net/http_client.h"
#include "api/net/json_limited.h"
#include "core/json.h"
#include "json_bodies.h"
#include "sim/api_double.h"

namespace korvelin {
namespace {

using namespace std::chrono_literals;
using testing::ApiDouble;
using testing::DoubleResponse;
using testing::Fault;

// Gives null when the double cannot start, dropping the error; callers turn null into a skipped
// benchmark.
std::unique_ptr<ApiDouble> start_double() {
  auto started = ApiDouble::start();
  return started ? std::move(*started) : nullptr;
}

// Times only the span from the stop request to the return of the blocked read. If the request
// comes at 20.0 ms and the read returns at 20.3 ms, the iteration counts as 300 microseconds.
void BM_StopEndsStalledBody(benchmark::State& state) {
  auto api = start_double();
  if (!api) return state.SkipWithError("the API double did not start");
  DoubleResponse stalled;
  stalled.chunks = {"x", "never sent"};
  stalled.fault = Fault::stall;
  stalled.fault_after = 1;
  api->respond("GET", "/stalled", stalled);
  auto client = HttpClient::create(http_profile_options(HttpProfile::event_stream, api->wiring()));
  if (!client) return state.SkipWithError("client");

  for (auto _ : state) {
    state.PauseTiming();
    auto response = client->send({.url = api->url("/stalled")});
    if (!response) return state.SkipWithError(("send: " + response.error().detail).c_str());
    (void)response->next_chunk();
    std::stop_source stop;
    std::chrono::steady_clock::time_point requested;
    // The delay gives the main thread time to block in next_chunk before the stop comes. The time
    // is taken just before request_stop, so the cost of the request itself is included.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(20ms);
      requested = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    state.ResumeTiming();
    auto next = response->next_chunk(stop.get_token());
    const auto ended = std::chrono::steady_clock::now();
    // The end time is taken before this join, which keeps thread teardown out of the figure. The
    // join must precede the read of `requested`, which the other thread writes without a lock.
    canceller.join();
    benchmark::DoNotOptimize(next);
    state.SetIterationTime(std::chrono::duration<double>(ended - requested).count());
  }
}
// The count is fixed because manual time leaves out the 20 ms sleep; a count chosen from the short
// measured times could make the run very long.
BENCHMARK(BM_StopEndsStalledBody)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void BM_ReadJsonLimitedFullSize(benchmark::State& state) {
  auto api = start_double();
  if (!api) return state.SkipWithError("the API double did not start");
  api->respond("GET", "/big", DoubleResponse::json(200, one_string_body()));
  auto client = HttpClient::create(http_profile_options(HttpProfile::api, api->wiring()));
  if (!client) return state.SkipWithError("client");
  for (auto _ : state) {
    // Each iteration sends anew, since the reader takes the response over by move. The time
    // therefore covers request, transfer and parsing together.
    auto response = client->send({.url = api->url("/big")});
    if (!response) return state.SkipWithError("send");
    auto value = read_json_limited(std::move(*response));
    if (!value) return state.SkipWithError("read");
    benchmark::DoNotOptimize(value);
  }
  // The rate is worked out from the limit, not from the body, so it holds only while
  // one_string_body() is exactly that long.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kResponseLimitBytes));
}
BENCHMARK(BM_ReadJsonLimitedFullSize)->Unit(benchmark::kMillisecond);

// The caller builds the body once, outside the timed loop, and it outlives the call. The rate uses
// its real size, so results for bodies of different lengths stay comparable.
void parse_bench(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto value = parse_json_strict(body);
    if (!value) return state.SkipWithError("parse");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_ParseJsonStrictString(benchmark::State& state) { parse_bench(state, one_string_body()); }
BENCHMARK(BM_ParseJsonStrictString)->Unit(benchmark::kMillisecond);

void BM_ParseJsonStrictRecords(benchmark::State& state) { parse_bench(state, records_body()); }
BENCHMARK(BM_ParseJsonStrictRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvelin
