#pragma once

// The API as one piece of work needs it: the origin every request URL
// starts with, the client that sends the requests and the bearer token of
// the signed-in session, if any. Code that talks to the API takes this
// rather than the whole shared state.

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

  // Sends `method` to base + path with the bearer token when there is one;
  // a body goes as application/json.
  HttpResult<HttpResponse> send(std::string_view method, std::string_view path, std::optional<std::string> body,
                                std::stop_token stop) const;
};

// POSTs a JSON body and reads the answer: no answer is transport_error(label);
// a 404 answers nullopt when `not_found_answers_nothing`; any other status
// outside 200-299 is api_error_from_response; a 2xx body is read with
// read_json_limited.
Result<std::optional<Json>> post_api_json(const ApiEndpoint& api, std::string_view path, std::string_view label,
                                          const Json& body, bool not_found_answers_nothing, std::stop_token stop);

}  // namespace korvelin
