#pragma once

// The API double's stateful model of accounts, devices and sessions: login,
// registration with its challenge, refresh with rotating refresh tokens, the
// session check, logout and password change. It checks every proof the
// launcher sends (the refresh signature, the registration proof) against the
// device's public key, so a launcher that signs wrongly is refused as the real
// API would refuse it.
//
// Answers can be overridden per path for the next request(s), to script 401
// or 403 refusals with or without a blocking code, server errors or faults.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "sim/api_double.h"

namespace korvelin::testing {

struct ModelAccount {
  std::string id;  // UUID text
  std::string username;
  std::string email;
  std::string password;
  std::string plan = "standard";
  bool content_access = true;
  bool password_change_required = false;
};

struct ModelDevice {
  std::string id;  // UUID text
  std::string account_id;
  std::string public_key;  // 43 characters of URL-safe base64
  std::string name;
};

struct ModelSession {
  std::string account_id;
  std::string device_id;
  std::string access_token;
  int64_t access_expires_at = 0;  // model clock, unix seconds
  std::string refresh_token;
  bool ended = false;
};

struct AuthModelOptions {
  uint64_t access_seconds = 900;  // accessExpiresIn of every token issued
  int64_t proof_window_seconds = 300;  // how far a signed timestamp may be from the model clock
  // The model's clock in unix seconds; the system clock when empty.
  std::function<int64_t()> now;
  // Called after every request the model answered itself (not under its lock).
  std::function<void()> on_change;
};

class AuthModel {
 public:
  explicit AuthModel(AuthModelOptions options = {});

  // Registers the model's routes on the double. The model must outlive it.
  void install(ApiDouble& server);

  // Adds an account and answers its id.
  std::string add_account(ModelAccount account);

  // The next `times` requests to `path` get `response` instead of the model's answer.
  void answer_next(std::string path, DoubleResponse response, int times = 1);
  void refuse_next(std::string path, int status, std::string_view code, int times = 1);

  // The account behind a bearer token that is known, unexpired and not ended,
  // for other models of the double.
  std::optional<ModelAccount> account_for_access_token(std::string_view token) const;
  std::optional<ModelAccount> account_for_request(const DoubleRequest& request) const;

  // Inspection for tests.
  std::optional<ModelAccount> find_account(std::string_view username) const;
  std::vector<ModelDevice> devices() const;
  std::vector<ModelSession> sessions() const;
  void expire_access_tokens();

  // The accounts, devices and sessions as JSON, and back, so that the local
  // simulator keeps them across restarts. Loading answers false for a state
  // it cannot read and then keeps what it had.
  Json to_json() const;
  bool load_json(const Json& state);

 private:
  DoubleResponse handle(const DoubleRequest& request);
  DoubleResponse answer(const DoubleRequest& request);
  DoubleResponse login(const DoubleRequest& request);
  DoubleResponse refresh(const DoubleRequest& request);
  DoubleResponse session_check(const DoubleRequest& request);
  DoubleResponse logout(const DoubleRequest& request);
  DoubleResponse change_password(const DoubleRequest& request);
  DoubleResponse register_challenge(const DoubleRequest& request);
  DoubleResponse register_account(const DoubleRequest& request);

  int64_t now() const;
  ModelSession* session_for_bearer(const DoubleRequest& request);
  const ModelSession* session_for_token(std::string_view token) const;
  const ModelAccount* account_by_id(std::string_view id) const;
  DoubleResponse login_answer(const ModelSession& session) const;
  DoubleResponse issue_session(const std::string& account_id, const std::string& device_id);
  std::string device_for(const std::string& account_id, const std::string& public_key, const std::string& name);

  struct Challenge {
    std::string challenge;
    std::string public_key;
    std::string fingerprint;
    int64_t expires_at = 0;
  };

  AuthModelOptions options_;
  mutable std::mutex mutex_;
  std::vector<ModelAccount> accounts_;
  std::vector<ModelDevice> devices_;
  std::vector<ModelSession> sessions_;
  std::map<std::string, Challenge> challenges_;
  std::map<std::string, std::size_t> spent_refresh_tokens_;  // rotated-away token -> session
  std::map<std::string, std::deque<DoubleResponse>, std::less<>> overrides_;
};

// Random UUID text (version 4) and a random URL-safe token.
std::string random_uuid_text();
std::string random_token_text(std::size_t bytes = 32);

}  // namespace korvelin::testing
