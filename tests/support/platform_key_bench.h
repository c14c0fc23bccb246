#pragma once

// A signed-in launcher state against the API double with the platform-key
// model installed, for tests of the hardware-key enrolments.

#include <memory>
#include <string>

#include "api/net/api_endpoint.h"
#include "api/identity/platform_key.h"
#include "core/ed25519.h"
#include "sim/api_double.h"
#include "sim/platform_key_routes.h"

namespace korvelin::testing {

class PlatformKeyBench {
 public:
  // Throws when the double cannot start.
  explicit PlatformKeyBench(std::vector<uint8_t> trusted_aik_ca = {});

  // The double's origin with the bench's client and access token.
  ApiEndpoint api() const { return {server_->base_url(), *client_, token_}; }
  const std::string& device_id() const { return device_id_; }
  ApiDouble& server() { return *server_; }
  PlatformKeyModel& model() { return *model_; }
  const std::string& access_token() const { return token_; }
  std::string device_public_key() const;

  // The context the enrolments get: these keys, this device identity, the system clock.
  PlatformKeyContext context(platform::KeyStorage& keys) const;

  // Paths of the requests the double received, in order.
  std::vector<std::string> request_paths() const;

 private:
  std::unique_ptr<ApiDouble> server_;
  std::unique_ptr<PlatformKeyModel> model_;
  std::optional<HttpClient> client_;
  std::string device_id_;
  std::string token_ = "access-token-of-the-bench";
  Ed25519Secret secret_{};
};

}  // namespace korvelin::testing
