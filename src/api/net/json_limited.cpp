#include "api/net/json_limited.h"

#include <string>

namespace korvelin {

Status read_body_limited(HttpResponse response, std::string& body, std::stop_token stop) {
  body.clear();
  const std::optional<uint64_t> declared = response.size_hint();
  if (declared && *declared > kResponseLimitBytes) return fail(ErrorCode::invalid_response, kInvalidResponseMessage);
  if (declared) body.reserve(static_cast<size_t>(*declared));
  for (;;) {
    auto chunk = response.next_chunk(stop);
    if (!chunk) return fail(ErrorCode::network_error, kInterruptedMessage);
    if (!*chunk) break;
    if ((*chunk)->size() > kResponseLimitBytes - body.size()) {
      return fail(ErrorCode::invalid_response, kInvalidResponseMessage);
    }
    // The first piece is taken as it is; only the pieces after it are copied.
    if (body.empty()) {
      body = std::move(**chunk);
    } else {
      body += **chunk;
    }
  }
  return {};
}

Result<Json> read_json_limited(HttpResponse response, std::stop_token stop) {
  std::string body;
  KORVELIN_TRY(read_body_limited(std::move(response), body, stop));
  auto parsed = parse_json_strict(body);
  if (!parsed) return fail(ErrorCode::malformed_response, kMalformedResponseMessage);
  return std::move(*parsed);
}

}  // namespace korvelin
