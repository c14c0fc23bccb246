#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/api_state.h"

namespace korvelin::testing {

// The production-looking origin text the fixture's state uses.
inline constexpr const char* kTestApiBase = "https://api.test.invalid";

// A shared state with real (unused) clients, as start-up builds it, over
// `api_base`; its built-in production origin is kTestApiBase.
std::shared_ptr<ApiState> make_test_api_state(std::string zel_root = "/tmp/zel",
                                              std::string api_base = kTestApiBase);

// Sets (or with nullopt unsets) an environment variable for the lifetime of
// the object and restores the former value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace korvelin::testing
