// The double's sign-in model refuses what the real API refuses: a refresh or
// registration signed with another key or for another time, and a refresh
// token used twice.

#include "sim/auth_model.h"

#include <gtest/gtest.h>

#include <chrono>

#include "api/auth/auth_wire.h"
#include "api/identity/device_identity.h"
#include "api/identity/device_proof.h"
#include "api/net/http_client.h"
#include "core/json.h"

namespace korvelin {
namespace {

using testing::AuthModel;

struct Answer {
  int status = 0;
  Json body;
};

class AuthModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = testing::ApiDouble::start().value();
    model.install(*server);
    model.add_account({"", "alice", "alice@example.com", "correct horse battery"});
    client.emplace(HttpClient::api(server->wiring()).value());
  }

  Answer post(std::string_view path, const std::string& body) {
    auto response = client->send({"POST", server->url(path), {{"Content-Type", "application/json"}}, body, {}});
    std::string text;
    while (auto chunk = response->next_chunk().value()) text += *chunk;
    return {response->status(), parse_json_strict(text).value()};
  }

  std::string refresh(const DeviceIdentity& signer, const std::string& device_id, const std::string& token,
                      int64_t skew = 0) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        skew;
    return refresh_body(device_id, token, sign_refresh_proof(signer, device_id, now, token), now);
  }

  AuthModel model;
  std::unique_ptr<testing::ApiDouble> server;
  std::optional<HttpClient> client;
  DeviceIdentity device = DeviceIdentity::from_secret(Ed25519Secret{1});
  DeviceIdentity stranger = DeviceIdentity::from_secret(Ed25519Secret{2});
};

TEST_F(AuthModelTest, RefreshChecksTheProofAndRotatesTheToken) {
  const Answer login =
      post(kLoginPath, login_body({"alice", "correct horse battery", "pc"}, device.public_key_text()));
  ASSERT_EQ(login.status, 200);
  const std::string device_id = login.body["device"]["id"];
  const std::string first = login.body["refreshToken"];

  EXPECT_EQ(post(kRefreshPath, refresh(stranger, device_id, first)).body["error"]["code"], "invalid_device_proof");
  EXPECT_EQ(post(kRefreshPath, refresh(device, device_id, first, -301)).body["error"]["code"], "invalid_device_proof");

  const Answer renewed = post(kRefreshPath, refresh(device, device_id, first));
  ASSERT_EQ(renewed.status, 200);
  const std::string second = renewed.body["refreshToken"];
  EXPECT_NE(second, first);

  // The rotated-away token used again ends the whole session.
  const Answer replay = post(kRefreshPath, refresh(device, device_id, first));
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.body["error"]["code"], "refresh_token_reuse");
  EXPECT_EQ(post(kRefreshPath, refresh(device, device_id, second)).status, 401);
}

TEST_F(AuthModelTest, RegistrationChecksTheProofAgainstTheChallengedKey) {
  const std::string key = device.public_key_text();
  const auto attempt = [&](const DeviceIdentity& signer) {
    const Answer challenge = post(kRegisterChallengePath, registration_challenge_body("fp", key));
    RegistrationRequest request;
    request.challenge = decode_registration_challenge(challenge.body).value();
    request.device_fingerprint = "fp";
    request.device_public_key = key;
    request.names = {"bob", "bob@example.com"};
    request.password = "a long enough password";
    request.timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    request.signature = build_registration_proof(signer, {request.challenge.challenge_id, request.challenge.challenge,
                                                          request.timestamp, "bob", "bob@example.com", key, "fp"})
                            .value();
    return post(kRegisterPath, registration_body(request));
  };
  EXPECT_EQ(attempt(stranger).body["error"]["code"], "registration_proof_invalid");
  EXPECT_EQ(attempt(device).status, 200);
  EXPECT_EQ(attempt(device).body["error"]["code"], "username_taken");
}

}  // namespace
}  // namespace korvelin
