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
  session_.username = "pilot";
  session_.plan = "standard";
  session_.device_id = random_uuid_text();
  session_.environment = "Local development";

  const std::string device_id = session_.device_id;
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
  auto catalog = HttpClient::catalog(server_->wiring());
  auto download = HttpClient::download(server_->wiring());
  auto event = HttpClient::event_stream(server_->wiring());
  if (!api || !catalog || !download || !event) throw std::runtime_error("the bench clients could not be built");
  api_ = std::make_shared<ApiState>(server_->base_url(), "https://api.test.invalid",
                                    ApiClients{std::move(*api), std::move(*catalog), std::move(*download),
                                               std::move(*event)},
                                    "/tmp/zel");
  auto guard = api_->session.lock();
  if (!guard) throw std::runtime_error("session lock");
  **guard = ActiveSession{token_, session_, std::chrono::steady_clock::now() + std::chrono::minutes(10)};
}

std::string PlatformKeyBench::device_public_key() const {
  return DeviceIdentity::from_secret(secret_).public_key_text();
}

PlatformKeyContext PlatformKeyBench::context(platform::KeyStorage& keys) const {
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
