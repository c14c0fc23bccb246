#include "api/net/api_endpoint.h"

#include <utility>

#include "api/net/api_error.h"
#include "api/net/json_limited.h"

namespace korvelin {

Result<HttpResponse> send_to_api(const ApiEndpoint& api, ApiRequest& request, std::stop_token stop) {
  HttpRequest exchange;
  exchange.method = std::string(request.method);
  exchange.url = request.url ? *request.url : api.base + std::string(request.path);
  if (api.bearer_token) exchange.headers.push_back({"Authorization", "Bearer " + *api.bearer_token});
  if (request.body) exchange.headers.push_back({"Content-Type", "application/json"});
  exchange.headers.insert(exchange.headers.end(), request.headers.begin(), request.headers.end());
  exchange.body = std::exchange(request.body, std::nullopt);
  exchange.total_limit = request.total_limit;
  auto answer = api.client.send(std::move(exchange), stop);
  if (!answer) return fail(exchange_failure(answer.error(), request));
  return std::move(*answer);
}

Result<HttpResponse> accept_api_answer(HttpResponse answer, const ApiRequest& request, std::stop_token stop) {
  if (answer.succeeded() || answer.status() == request.kept_status) return answer;
  NativeError refused = api_error_from_response(std::move(answer), request.label, request.path, stop);
  if (request.failures.stopped && stop.stop_requested()) return fail(*request.failures.stopped);
  return fail(std::move(refused));
}

Result<Json> read_api_json(HttpResponse answer, const ApiRequest& request, std::stop_token stop) {
  auto body = read_json_limited(std::move(answer), stop);
  if (!body && request.failures.stopped && stop.stop_requested()) return fail(*request.failures.stopped);
  return body;
}

NativeError exchange_failure(const HttpError& error, const ApiRequest& request) {
  const ExchangeFailures& failures = request.failures;
  if (error.kind == HttpErrorKind::cancelled && failures.stopped) return *failures.stopped;
  if (error.kind == HttpErrorKind::oversized_head && failures.oversized_head) return *failures.oversized_head;
  if (failures.unreachable) return *failures.unreachable;
  return transport_error(error, request.label);
}

Result<HttpResponse> api_answer(const ApiEndpoint& api, ApiRequest request, std::stop_token stop) {
  HttpResponse answer = KORVELIN_TRY(send_to_api(api, request, stop));
  return accept_api_answer(std::move(answer), request, stop);
}

Result<Json> api_json(const ApiEndpoint& api, ApiRequest request, std::stop_token stop) {
  HttpResponse sent = KORVELIN_TRY(send_to_api(api, request, stop));
  HttpResponse answer = KORVELIN_TRY(accept_api_answer(std::move(sent), request, stop));
  return read_api_json(std::move(answer), request, stop);
}

}  // namespace korvelin
