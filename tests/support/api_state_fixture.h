#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/state/api_state.h"
#include "support/scoped_env.h"

namespace korvelin::testing {

// The production-looking origin text the fixture's state uses.
inline constexpr const char* kTestApiBase = "https://api.test.invalid";

// A shared state with real (unused) clients, as start-up builds it, over
// `api_base`; its built-in production origin is kTestApiBase.
std::shared_ptr<ApiState> make_test_api_state(std::string zel_root = "/tmp/zel",
                                              std::string api_base = kTestApiBase);

}  // namespace korvelin::testing
