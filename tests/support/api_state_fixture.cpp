#include "support/api_state_fixture.h"

#include <stdexcept>

namespace korvelin::testing {

std::shared_ptr<ApiState> make_test_api_state(std::string zel_root, std::string api_base) {
  auto api = HttpClient::api();
  auto catalog = HttpClient::catalog();
  auto download = HttpClient::download();
  auto event = HttpClient::event_stream();
  if (!api || !catalog || !download || !event) throw std::runtime_error("could not build the test clients");
  return std::make_shared<ApiState>(std::move(api_base), kTestApiBase,
                                    ApiClients{std::move(*api), std::move(*catalog), std::move(*download),
                                               std::move(*event)},
                                    std::move(zel_root));
}

}  // namespace korvelin::testing
