#include "api/net/json_limited.h"

#include <string>

namespace korvelin {

Result<std::string> read_body_limited(HttpResponse response, std::stop_token stop) {
  if (const std::optional<uint64_t> declared = response.size_hint(); declared && *declared > kResponseLimitBytes) {
    return fail(kInvalidResponseCode, kInvalidResponseMessage);
  }
  std::string buffer;
  if (const std::optional<uint64_t> declared = response.size_hint()) buffer.reserve(static_cast<size_t>(*declared));
  for (;;) {
    auto chunk = response.next_chunk(stop);
    if (!chunk) return fail(kInterruptedCode, kInterruptedMessage);
    if (!*chunk) break;
    if ((*chunk)->size() > kResponseLimitBytes - buffer.size()) {
      return fail(kInvalidResponseCode, kInvalidResponseMessage);
    }
    buffer += **chunk;
  }
  return buffer;
}

Result<Json> read_json_limited(HttpResponse response, std::stop_token stop) {
  auto body = read_body_limited(std::move(response), stop);
  if (!body) return fail(std::move(body.error()));
  auto parsed = parse_json_strict(*body);
  if (!parsed) return fail(kMalformedResponseCode, kMalformedResponseMessage);
  return std::move(*parsed);
}

}  // namespace korvelin
