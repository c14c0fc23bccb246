#include "api/net/json_limited.h"

#include <string>

namespace korvelin {

Result<Json> read_json_limited(HttpResponse response, std::stop_token stop) {
  if (const std::optional<uint64_t> declared = response.size_hint(); declared && *declared > kResponseLimitBytes) {
    return fail(kInvalidResponseCode, kInvalidResponseMessage);
  }
  std::string buffer;
  for (;;) {
    auto chunk = response.next_chunk(stop);
    if (!chunk) return fail(kInterruptedCode, kInterruptedMessage);
    if (!*chunk) break;
    if ((*chunk)->size() > kResponseLimitBytes - buffer.size()) {
      return fail(kInvalidResponseCode, kInvalidResponseMessage);
    }
    buffer += **chunk;
  }
  auto parsed = parse_json_strict(buffer);
  if (!parsed) return fail(kMalformedResponseCode, kMalformedResponseMessage);
  return std::move(*parsed);
}

}  // namespace korvelin
