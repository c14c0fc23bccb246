// The strict reader on a full-size body of catalog-like records, beside the
// JSON library's own reader on the same text. Parsing is timed alone: the
// value is dropped outside the timed part, since dropping is the library's
// work, whoever parsed. The goal is at least 250 MB/s for our reader.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/json.h"
#include "json_bodies.h"

namespace korvelin {
namespace {

template <typename Parse>
void parse_only(benchmark::State& state, const std::string& body, Parse parse) {
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto value = parse(body);
    const auto parsed = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(value);
    state.SetIterationTime(std::chrono::duration<double>(parsed - started).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_StrictReaderRecords(benchmark::State& state) {
  static const std::string body = records_body();
  parse_only(state, body, [](const std::string& text) {
    auto value = parse_json_strict(text);
    if (!value) std::abort();
    return std::move(*value);
  });
}
BENCHMARK(BM_StrictReaderRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_LibraryReaderRecords(benchmark::State& state) {
  static const std::string body = records_body();
  parse_only(state, body, [](const std::string& text) { return Json::parse(text); });
}
BENCHMARK(BM_LibraryReaderRecords)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace korvelin
