#pragma once

// A GoogleTest fixture that starts a fresh API double for each test and builds
// clients that trust it. Include only from test files.

#include <gtest/gtest.h>

#include <memory>

#include "api/net/http_client.h"
#include "sim/api_double.h"

namespace korvelin::testing {

class ApiDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = ApiDouble::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    api_ = std::move(*started);
  }

  ApiDouble& api() { return *api_; }

  // A client with the options of `profile`, trusting the double.
  HttpClient client(HttpProfile profile = HttpProfile::api) { return client(http_profile_options(profile)); }

  // A client with these options (limits shortened by the test, say), trusting the double.
  HttpClient client(HttpClientOptions options) {
    options.wiring = api().wiring();
    auto built = HttpClient::create(std::move(options));
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

 private:
  std::unique_ptr<ApiDouble> api_;
};

}  // namespace korvelin::testing
