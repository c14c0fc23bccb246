#pragma once

// The API error model: how a failed exchange with the launcher API becomes a
// NativeError, with its code, its fixed sentence and its diagnostic line.

#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "api/net/http_client.h"
#include "core/error.h"

namespace korvelin {
inline constexpr std::string_view kTimeoutMessage =
    "Korvelin did not respond in time. Check your connection and try again.";
inline constexpr std::string_view kNetworkErrorMessage = "Could not reach Korvelin. Check your connection and try again.";
// The closed list of server codes taken from an answer's body, compared byte for byte.
std::span<const std::string_view> known_server_codes();
bool is_known_server_code(std::string_view code);

// The sentence a code has of its own, if any.
std::optional<std::string_view> code_message(std::string_view code);

// The sentence for a code without one of its own: by status first, then by
// operation label ("catalog" exactly, or a label beginning "download").
std::string_view fallback_message(int status, std::string_view label);

// A request that produced no answer: code "timeout" when a limit expired or
// the network timed out, else "network_error". The client's own text is
// dropped. An answer whose head was too large to read is the caller's
// malformed answer instead: malformed_response "The response could not be
// read.", as for a body that cannot be read (no line is written for it).
NativeError transport_error(const HttpError& error, std::string_view label);

// An answer whose status the caller refused. Reads the body with the bounded
// reader, takes a known code from "/error/code", else falls back on the
// status; `path` is the request path as it should appear in the log line.
// Once `stop` is requested the caller is dropping the answer: the error is
// still built, but no line is written.
NativeError api_error_from_response(HttpResponse response, std::string_view label, std::string_view path,
                                    std::stop_token stop = {});

}  // namespace korvelin
