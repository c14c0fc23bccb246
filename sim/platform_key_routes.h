#pragma once

// The API double's model of hardware-backed device keys: the platform-key
// challenge and enrolment and the TPM attestation challenge and enrolment.
// It checks what a real server checks: the Ed25519 signature of the device,
// the ECDSA signature of the platform key, for attestation the evidence
// (AIK certificate issued by the trusted CA, the AIK's RSA signature over
// the certification, the certified Name of the public area) and the
// previous platform key's signature when it asked for one.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "sim/api_double.h"

namespace korvelin::testing {

class AuthModel;

struct PlatformKeyDevice {
  std::string device_id;
  std::string device_public_key;  // Ed25519, 43 characters
};

struct PlatformKeyModelOptions {
  // The signed-in device behind a request's bearer token; nullopt answers 401.
  std::function<std::optional<PlatformKeyDevice>(const DoubleRequest&)> device_for_request;
  // The CA that AIK certificates must come from (DER); empty trusts none.
  std::vector<uint8_t> trusted_aik_ca;
  // Unix seconds; the system clock when empty.
  std::function<int64_t()> now;
  int64_t proof_window_seconds = 300;
};

// Devices of the auth model's sessions, found by bearer token.
std::function<std::optional<PlatformKeyDevice>(const DoubleRequest&)> auth_model_devices(const AuthModel& model);

class PlatformKeyModel {
 public:
  explicit PlatformKeyModel(PlatformKeyModelOptions options);

  // Registers the four routes. The model must outlive the double.
  void install(ApiDouble& server);

  // The enrolled platform key (unattested) and TPM-attested key of a device.
  std::optional<std::string> platform_key(const std::string& device_id) const;
  std::optional<std::string> attested_key(const std::string& device_id) const;
  void set_platform_key(const std::string& device_id, std::string key);
  // Why enrolments were refused, in order.
  std::vector<std::string> rejections() const;

  // Changes the model's successful answers before they are sent (by path).
  std::function<void(std::string_view path, Json& answer)> edit_answer;

 private:
  struct Challenge {
    std::string device_id;
    std::string challenge;
    std::string platform_public_key;
    std::optional<std::string> previous_platform_public_key;
    bool attestation = false;
    int64_t expires_at = 0;
  };

  DoubleResponse platform_challenge(const DoubleRequest& request);
  DoubleResponse platform_enroll(const DoubleRequest& request);
  DoubleResponse attestation_challenge(const DoubleRequest& request);
  DoubleResponse attestation_enroll(const DoubleRequest& request);
  DoubleResponse reject(std::string why);
  DoubleResponse answer(std::string_view path, Json answer) const;
  int64_t now() const;
  // Takes the challenge named by the enrolment body (once) and checks the
  // device and the expiry; the reason when it does not hold.
  std::optional<Challenge> take_challenge(const Json& body, const PlatformKeyDevice& device, bool attestation,
                                          std::string& why);

  PlatformKeyModelOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, std::string> platform_keys_;
  std::map<std::string, std::string> attested_keys_;
  std::vector<std::string> rejections_;
};

}  // namespace korvelin::testing
