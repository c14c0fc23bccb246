#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "api/net/http_client.h"
#include "core/error.h"
#include "core/json.h"

namespace korvelin {

// No API answer is read past this many bytes (16 MiB); exactly this many are accepted.
inline constexpr uint64_t kResponseLimitBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kInvalidResponseMessage =
    "Korvelin returned invalid download information. Retry the download.";
inline constexpr std::string_view kInterruptedMessage = "The response was interrupted. Check your connection and retry.";
inline constexpr std::string_view kMalformedResponseMessage = "The response could not be read.";

// Reads the whole body of an API answer, at most kResponseLimitBytes, and
// parses it with the strict JSON reader. A declared length over the limit is
// refused before any byte is read, and reading stops at the first piece that
// would pass it. Errors carry no technical text and write no line.
Result<Json> read_json_limited(HttpResponse response, std::stop_token stop = {});

// The body alone into `body` (emptied first, its room kept for a caller that
// reads one body after another), by the same limit and with the same errors,
// for a caller that reads the JSON text its own way (and answers
// malformed_response for a text the strict reader refuses).
Status read_body_limited(HttpResponse response, std::string& body, std::stop_token stop = {});

}  // namespace korvelin
