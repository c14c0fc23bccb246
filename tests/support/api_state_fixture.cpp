#include "support/api_state_fixture.h"

#include <cstdlib>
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

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace korvelin::testing
