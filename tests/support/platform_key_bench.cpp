/*
 * Sets up a device identity, a local API double that knows it and a client wired to that double,
 * so enrolment code can run against real requests. The identity is made first, since the model's
 * answers are built from its public key.
 */
#include "support/platform_key_bench.h"

#include <stdexcept>

#include "api/identity/device_identity.h"
#include "core/random.h"
#include "sim/auth_model.h"

namespace korvelin::testing {

PlatformKeyBench::PlatformKeyBench(std::vector<uint8_t> trusted_aik_ca) {
  auto server = ApiDouble::start();
  if (!server) throw std::runtime_error("the API double did not start: " + server.error());
  server_ = std::move(*server);
  fill_random(secret_);
  device_id_ = random_uuid_text();

  // Copied into locals so that the model's callback captures values and not the bench itself. A
  // request counts as this device only when its Authorization header equals the bearer text
  // exactly; otherwise the callback answers nullopt.
  const std::string device_id = device_id_;
  const std::string device_key = device_public_key();
  const std::string bearer = "Bearer " + token_;
  model_ = std::make_unique<PlatformKeyModel>(PlatformKeyModelOptions{
      [=](const DoubleRequest& request) -> std::optional<PlatformKeyDevice> {
        const std::string* authorization = request.header("Authorization");
        if (!authorization || *authorization != bearer) return std::nullopt;
        return PlatformKeyDevice{device_id, device_key};
      },
      std::move(trusted_aik_ca),
      {},
      300});
  model_->install(*server_);

  auto api = HttpClient::api(server_->wiring());
  if (!api) throw std::runtime_error("the bench client could not be built");
  client_.emplace(std::move(*api));
}

std::string PlatformKeyBench::device_public_key() const {
  return DeviceIdentity::from_secret(secret_).public_key_text();
}

PlatformKeyContext PlatformKeyBench::context(platform::KeyStorage& keys) const {
  // The callback holds its own copy of the secret and builds a new identity at each call, so it
  // does not refer back to the bench.
  const Ed25519Secret secret = secret_;
  return PlatformKeyContext{keys, [secret]() -> Result<DeviceIdentity> { return DeviceIdentity::from_secret(secret); },
                            [] { return unix_time_now(); }, {}};
}

std::vector<std::string> PlatformKeyBench::request_paths() const {
  std::vector<std::string> paths;
  for (const auto& request : server_->journal()) paths.push_back(request.path);
  return paths;
}

}  // namespace korvelin::testing
