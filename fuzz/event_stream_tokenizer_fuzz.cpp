// Fuzz target of the event-stream tokenizer. Properties checked on every input:
// - the events (name and data) and the final failure are the same whether the
//   body arrives whole, byte by byte, or in slices whose sizes the input's
//   first bytes choose;
// - no event handed out holds more than the event-size limit, and a failed
//   tokenizer stays failed.
// The first two bytes pick the slicing; the rest is the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "event_stream/tokenizer.h"

namespace {

using korvelin::DisconnectReason;
using korvelin::EventTokenizer;
using korvelin::kMaxPendingEventBytes;

struct Outcome {
  std::vector<std::pair<std::string, std::string>> events;
  std::optional<DisconnectReason> failure;
  bool operator==(const Outcome&) const = default;
};

// Feeds the body in slices of the sizes `next_size` answers in turn.
template <typename NextSize>
Outcome tokenize(std::string_view body, NextSize next_size) {
  EventTokenizer tokenizer;
  Outcome out;
  while (!body.empty()) {
    std::string_view slice = body.substr(0, next_size());
    body.remove_prefix(slice.size());
    for (;;) {
      const auto step = tokenizer.next(slice);
      if (step == EventTokenizer::Step::need_more) break;
      if (step == EventTokenizer::Step::failed) {
        out.failure = tokenizer.failure();
        std::string_view more = "data: x\n\n";
        if (tokenizer.next(more) != EventTokenizer::Step::failed) std::abort();
        return out;
      }
      if (tokenizer.name().size() + tokenizer.data().size() > kMaxPendingEventBytes) std::abort();
      out.events.emplace_back(std::string(tokenizer.name()), std::string(tokenizer.data()));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t first = size_t{data[0]} % 64 + 1;
  const size_t second = size_t{data[1]} % 8192 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Outcome whole = tokenize(body, [&] { return body.size(); });
  const Outcome bytes = tokenize(body, [] { return size_t{1}; });
  bool flip = false;
  const Outcome mixed = tokenize(body, [&] {
    flip = !flip;
    return flip ? first : second;
  });
  if (!(whole == bytes) || !(whole == mixed)) std::abort();
  return 0;
}
