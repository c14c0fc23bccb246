// The strict JSON reader against the JSON library's own reader: what the
// library refuses we refuse; what we accept the library reads to the same
// value, type for type; what we refuse beyond it is one of our own refusals
// (empty input, byte-order mark, a key given twice, nesting past the limit, a
// NUL byte); the event reader agrees with ours on every text. A value we
// accept writes to compact text that reads back to an equal value and writes
// again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "support/json_event_tree.h"
#include "support/library_json_reader.h"

namespace {

using korvelin::Json;
using korvelin::JsonParseError;
using korvelin::parse_json_strict;
using korvelin::to_compact_json;
using korvelin::testing::LibraryReader;
using korvelin::testing::same;

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = parse_json_strict(text);

  // The event reader accepts, refuses and reads exactly as ours does.
  const auto events = korvelin::testing::JsonEventTree::read(text);
  check(events.has_value() == ours.has_value());
  check(ours ? same(*events, *ours) : events.error() == ours.error());

  // The library's plain reader: whatever it refuses, so do we.
  const Json plain = Json::parse(text.begin(), text.end(), nullptr, false);
  if (plain.is_discarded()) check(!ours);

  // The library with our refusals on top gives the same answer, except that
  // it stops at a NUL byte where we refuse it.
  auto library = LibraryReader::read(text);
  const bool has_nul = text.find('\0') != std::string_view::npos;
  if (has_nul) {
    check(!ours);
    return 0;
  }
  check(ours.has_value() == library.has_value());
  if (!ours) {
    check(ours.error() == library.error());
    if (!plain.is_discarded()) {
      // Refused by us alone: one of our own refusals.
      check(ours.error() == JsonParseError::duplicate_key || ours.error() == JsonParseError::too_deep ||
            ours.error() == JsonParseError::byte_order_mark);
    }
    return 0;
  }
  check(same(*ours, *library));

  // Write and read back. The value is the same; only the kind of integer
  // may change ("-0" reads as a signed zero and writes as "0").
  const std::string written = to_compact_json(*ours);
  const auto again = parse_json_strict(written);
  check(again.has_value());
  check(*again == *ours);
  check(to_compact_json(*again) == written);
  return 0;
}
