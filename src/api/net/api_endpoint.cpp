#include "api/net/api_endpoint.h"

#include "api/net/api_error.h"
#include "api/net/json_limited.h"

namespace korvelin {

HttpResult<HttpResponse> ApiEndpoint::send(std::string_view method, std::string_view path,
                                           std::optional<std::string> body, std::stop_token stop) const {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base + std::string(path);
  if (bearer_token) request.headers.push_back({"Authorization", "Bearer " + *bearer_token});
  if (body) request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  return client.send(std::move(request), stop);
}

Result<std::optional<Json>> post_api_json(const ApiEndpoint& api, std::string_view path, std::string_view label,
                                          const Json& body, bool not_found_answers_nothing, std::stop_token stop) {
  auto response = api.send("POST", path, to_compact_json(body), stop);
  if (!response) return fail(transport_error(response.error(), label));
  const int status = response->status();
  if (status == 404 && not_found_answers_nothing) return std::optional<Json>();
  if (status < 200 || status > 299) return fail(api_error_from_response(std::move(*response), label, path, stop));
  auto json = read_json_limited(std::move(*response), stop);
  if (!json) return std::unexpected(json.error());
  return std::optional<Json>(std::move(*json));
}

}  // namespace korvelin
