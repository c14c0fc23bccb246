#pragma once

// The one way a request goes to the API. `ApiEndpoint` is the API as one
// piece of work needs it: the origin every request URL starts with, the
// client that sends the requests and the bearer token, if any. `ApiRequest`
// says what one request sends and where its failures read otherwise than by
// the API error model (api_error.h). Every request takes these steps:
//   send_to_api        no answer:  transport_error(label), which logs it;
//   accept_api_answer  a status outside 200-299: api_error_from_response(label,
//                      path), which logs it;
//   read_api_json      the body by read_json_limited, within 16 MiB.
// `api_answer` is the first two in one call and `api_json` all three; a body
// that is no JSON (a catalog page's text, an artifact's stream) is read from
// the answer `api_answer` accepted. A request made for the signed-in user
// takes its endpoint from `signed_in_api` (api/auth/signed_in_api.h), which
// passes the sign-in gate first (the sign-in side's own requests, made under
// the sign-in locks, name their token themselves).

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/net/http_client.h"
#include "core/error.h"
#include "core/json.h"

namespace korvelin {

struct ApiEndpoint {
  // The origin text ("https://" and the host).
  std::string base;
  const HttpClient& client;
  std::optional<std::string> bearer_token;
};

// Where one request's failures read otherwise than by the API error model.
struct ExchangeFailures {
  // Once the caller's stop is requested: a cancelled exchange, a refused
  // answer and a body that cannot be read (whose lines are not written).
  std::optional<NativeError> stopped{};
  // An answer whose head is too large to read (the model's is
  // malformed_response "The response could not be read.").
  std::optional<NativeError> oversized_head{};
  // Any failed exchange that the two above do not answer, in place of the
  // transport error and its line.
  std::optional<NativeError> unreachable{};
};

struct ApiRequest {
  std::string_view method = "GET";
  // The request path after the endpoint's base, as the failure line names it.
  std::string_view path;
  // The operation, in errors and failure lines.
  std::string_view label;
  // JSON text, sent with Content-Type application/json.
  std::optional<std::string> body{};
  // Sent after Authorization and Content-Type.
  HttpHeaders headers{};
  // The whole address where it is not base + path: a query that the failure
  // line leaves out, a route whose line names its template, another host.
  std::optional<std::string> url{};
  // Replaces the client's total limit for this request.
  std::optional<std::chrono::milliseconds> total_limit{};
  // A status outside 200-299 that is handed back as it is, its body unread.
  std::optional<int> kept_status{};
  ExchangeFailures failures{};
};

// Sends the request to base + path (or `url`) on the endpoint's client, with
// Authorization "Bearer " and the endpoint's token first where it has one,
// then Content-Type when there is a body, then the request's own headers.
// The body goes with the exchange (moved out of `request`, so that a text
// holding a secret is not copied); the rest of `request` stays for the next
// steps. A failed exchange answers `exchange_failure`.
Result<HttpResponse> send_to_api(const ApiEndpoint& api, ApiRequest& request, std::stop_token stop);

// The answer itself for a status from 200 to 299 or the request's kept
// status; any other is refused with api_error_from_response(label, path).
Result<HttpResponse> accept_api_answer(HttpResponse answer, const ApiRequest& request, std::stop_token stop);

// An accepted answer's body read with read_json_limited.
Result<Json> read_api_json(HttpResponse answer, const ApiRequest& request, std::stop_token stop);

// A failed exchange as the request's failures read it, else transport_error(label).
NativeError exchange_failure(const HttpError& error, const ApiRequest& request);

// send_to_api, then accept_api_answer.
Result<HttpResponse> api_answer(const ApiEndpoint& api, ApiRequest request, std::stop_token stop);

// send_to_api, accept_api_answer, then read_api_json.
Result<Json> api_json(const ApiEndpoint& api, ApiRequest request, std::stop_token stop);

}  // namespace korvelin
