#include "sim/auth_model.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "api/auth/auth_input.h"
#include "api/auth/auth_wire.h"
#include "api/identity/device_proof.h"
#include "core/base64.h"
#include "core/hex.h"
#include "core/json.h"
#include "core/random.h"

namespace korvelin::testing {

namespace {

constexpr int64_t kChallengeSeconds = 300;

DoubleResponse json_answer(const Json& body) { return DoubleResponse::json(200, to_compact_json(body)); }

std::optional<Json> json_body(const DoubleRequest& request) {
  auto parsed = parse_json_strict(request.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

DoubleResponse bad_request() { return DoubleResponse::error(400, "invalid_request", "The request is invalid."); }
DoubleResponse auth_required() {
  return DoubleResponse::error(401, "authentication_required", "Sign in again.");
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::string random_token_text(std::size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  fill_random(raw);
  return encode_base64url(raw);
}

std::string random_uuid_text() {
  std::vector<uint8_t> raw(16);
  fill_random(raw);
  raw[6] = static_cast<uint8_t>((raw[6] & 0x0F) | 0x40);
  raw[8] = static_cast<uint8_t>((raw[8] & 0x3F) | 0x80);
  const std::string hex = hex_lower(raw);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

AuthModel::AuthModel(AuthModelOptions options) : options_(std::move(options)) {}

int64_t AuthModel::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void AuthModel::install(ApiDouble& server) {
  for (std::string_view path : {kLoginPath, kRefreshPath, kLogoutPath, kChangePasswordPath, kRegisterChallengePath,
                                kRegisterPath}) {
    server.route("POST", std::string(path), [this](const DoubleRequest& request) { return handle(request); });
  }
  server.route("GET", std::string(kSessionPath), [this](const DoubleRequest& request) { return handle(request); });
}

std::string AuthModel::add_account(ModelAccount account) {
  std::lock_guard lock(mutex_);
  if (account.id.empty()) account.id = random_uuid_text();
  account.email = lower_ascii(account.email);
  accounts_.push_back(account);
  return account.id;
}

void AuthModel::answer_next(std::string path, DoubleResponse response, int times) {
  std::lock_guard lock(mutex_);
  auto& queue = overrides_[std::move(path)];
  for (int i = 0; i < times; ++i) queue.push_back(response);
}

void AuthModel::refuse_next(std::string path, int status, std::string_view code, int times) {
  answer_next(std::move(path), DoubleResponse::error(status, code, "Refused by the test."), times);
}

DoubleResponse AuthModel::handle(const DoubleRequest& request) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = overrides_.find(request.path); it != overrides_.end() && !it->second.empty()) {
      DoubleResponse response = std::move(it->second.front());
      it->second.pop_front();
      return response;
    }
  }
  DoubleResponse response = [&] {
    std::lock_guard lock(mutex_);
    return answer(request);
  }();
  if (options_.on_change) options_.on_change();
  return response;
}

DoubleResponse AuthModel::answer(const DoubleRequest& request) {
  if (request.path == kLoginPath) return login(request);
  if (request.path == kRefreshPath) return refresh(request);
  if (request.path == kSessionPath) return session_check(request);
  if (request.path == kLogoutPath) return logout(request);
  if (request.path == kChangePasswordPath) return change_password(request);
  if (request.path == kRegisterChallengePath) return register_challenge(request);
  return register_account(request);
}

const ModelAccount* AuthModel::account_by_id(std::string_view id) const {
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const ModelAccount& a) { return a.id == id; });
  return it == accounts_.end() ? nullptr : &*it;
}

std::string AuthModel::device_for(const std::string& account_id, const std::string& public_key,
                                  const std::string& name) {
  for (ModelDevice& device : devices_) {
    if (device.account_id == account_id && device.public_key == public_key) {
      device.name = name;
      return device.id;
    }
  }
  devices_.push_back({random_uuid_text(), account_id, public_key, name});
  return devices_.back().id;
}

DoubleResponse AuthModel::issue_session(const std::string& account_id, const std::string& device_id) {
  ModelSession session{account_id, device_id, random_token_text(), now() + static_cast<int64_t>(options_.access_seconds),
                       random_token_text(), false};
  sessions_.push_back(session);
  return login_answer(session);
}

DoubleResponse AuthModel::login_answer(const ModelSession& session) const {
  Json body = Json::object();
  body["accessToken"] = session.access_token;
  body["refreshToken"] = session.refresh_token;
  body["accessExpiresIn"] = options_.access_seconds;
  body["device"] = {{"id", session.device_id}};
  return json_answer(body);
}

DoubleResponse AuthModel::login(const DoubleRequest& request) {
  auto body = json_body(request);
  if (!body) return bad_request();
  auto username = json_string_member(*body, "username");
  auto password = json_string_member(*body, "password");
  auto public_key = json_string_member(*body, "devicePublicKey");
  auto device_name = json_string_member(*body, "deviceName");
  if (!username || !password || !public_key || !device_name) return bad_request();
  if (!is_ed25519_public_key_text(*public_key)) {
    return DoubleResponse::error(400, "invalid_device", "The device key is invalid.");
  }
  const std::string email = lower_ascii(*username);
  auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const ModelAccount& a) {
    return (a.username == *username || a.email == email) && a.password == *password;
  });
  if (it == accounts_.end()) {
    return DoubleResponse::error(401, "invalid_credentials", "The username or password is incorrect.");
  }
  return issue_session(it->id, device_for(it->id, *public_key, *device_name));
}

DoubleResponse AuthModel::refresh(const DoubleRequest& request) {
  auto body = json_body(request);
  if (!body) return bad_request();
  auto device_id = json_string_member(*body, "deviceId");
  auto refresh_token = json_string_member(*body, "refreshToken");
  auto signature = json_string_member(*body, "signature");
  auto timestamp = json_i64_member(*body, "timestamp");
  if (!device_id || !refresh_token || !signature || !timestamp) return bad_request();

  if (auto spent = spent_refresh_tokens_.find(*refresh_token); spent != spent_refresh_tokens_.end()) {
    sessions_[spent->second].ended = true;  // a replayed token ends its whole session
    return DoubleResponse::error(401, "refresh_token_reuse", "This sign-in was used elsewhere.");
  }
  auto session = std::find_if(sessions_.begin(), sessions_.end(), [&](const ModelSession& s) {
    return !s.ended && s.refresh_token == *refresh_token;
  });
  if (session == sessions_.end()) {
    return DoubleResponse::error(401, "refresh_token_invalid", "The sign-in is no longer valid.");
  }
  auto device = std::find_if(devices_.begin(), devices_.end(),
                             [&](const ModelDevice& d) { return d.id == session->device_id; });
  if (device == devices_.end() || device->id != *device_id || std::llabs(*timestamp - now()) > options_.proof_window_seconds ||
      !verify_proof_signature(device->public_key, refresh_proof_text(*device_id, *timestamp, *refresh_token),
                              *signature)) {
    return DoubleResponse::error(401, "invalid_device_proof", "The device proof is invalid.");
  }
  spent_refresh_tokens_[session->refresh_token] = static_cast<std::size_t>(session - sessions_.begin());
  session->refresh_token = random_token_text();
  session->access_token = random_token_text();
  session->access_expires_at = now() + static_cast<int64_t>(options_.access_seconds);
  return login_answer(*session);
}

const ModelSession* AuthModel::session_for_token(std::string_view token) const {
  if (token.empty()) return nullptr;
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const ModelSession& s) {
    return !s.ended && s.access_token == token && s.access_expires_at > now();
  });
  return it == sessions_.end() ? nullptr : &*it;
}

ModelSession* AuthModel::session_for_bearer(const DoubleRequest& request) {
  const std::string* header = request.header("Authorization");
  if (header == nullptr || !header->starts_with("Bearer ")) return nullptr;
  return const_cast<ModelSession*>(session_for_token(std::string_view(*header).substr(7)));
}

DoubleResponse AuthModel::session_check(const DoubleRequest& request) {
  const ModelSession* session = session_for_bearer(request);
  if (session == nullptr) return auth_required();
  const ModelAccount* account = account_by_id(session->account_id);
  if (account == nullptr) return auth_required();
  Json body = Json::object();
  body["account"] = {{"id", account->id}, {"username", account->username}};
  body["device"] = {{"id", session->device_id}};
  body["plan"] = {{"code", account->plan}};
  body["contentAccess"] = account->content_access;
  body["passwordChangeRequired"] = account->password_change_required;
  return json_answer(body);
}

DoubleResponse AuthModel::logout(const DoubleRequest& request) {
  ModelSession* session = session_for_bearer(request);
  if (session == nullptr) return auth_required();
  session->ended = true;
  return DoubleResponse::json(200, "{}");
}

DoubleResponse AuthModel::change_password(const DoubleRequest& request) {
  ModelSession* session = session_for_bearer(request);
  if (session == nullptr) return auth_required();
  auto body = json_body(request);
  auto password = body ? json_string_member(*body, "password") : std::nullopt;
  if (!password) return bad_request();
  const std::size_t chars = count_scalar_values(*password);
  if (chars < 12 || chars > 256) {
    return DoubleResponse::error(400, "validation_error", "Use a password with 12 to 256 characters.");
  }
  const std::string account_id = session->account_id;
  const std::string device_id = session->device_id;
  for (ModelAccount& account : accounts_) {
    if (account.id == account_id) {
      account.password = *password;
      account.password_change_required = false;
    }
  }
  for (ModelSession& other : sessions_) {
    if (other.account_id == account_id) other.ended = true;
  }
  return issue_session(account_id, device_id);
}

DoubleResponse AuthModel::register_challenge(const DoubleRequest& request) {
  auto body = json_body(request);
  if (!body) return bad_request();
  auto fingerprint = json_string_member(*body, "deviceFingerprint");
  auto public_key = json_string_member(*body, "devicePublicKey");
  if (!fingerprint || !public_key || !is_ed25519_public_key_text(*public_key)) return bad_request();
  const std::string id = random_uuid_text();
  Challenge challenge{random_token_text(), *public_key, *fingerprint, now() + kChallengeSeconds};
  Json answer = Json::object();
  answer["challengeId"] = id;
  answer["challenge"] = challenge.challenge;
  answer["expiresIn"] = kChallengeSeconds;
  challenges_[id] = std::move(challenge);
  return json_answer(answer);
}

DoubleResponse AuthModel::register_account(const DoubleRequest& request) {
  auto body = json_body(request);
  if (!body) return bad_request();
  RegistrationProofFields fields;
  auto text = [&](std::string_view key, std::string& out) {
    auto value = json_string_member(*body, key);
    if (value) out = std::move(*value);
    return value.has_value();
  };
  std::string password, device_name, signature;
  auto timestamp = json_i64_member(*body, "timestamp");
  if (!text("challengeId", fields.challenge_id) || !text("challenge", fields.challenge) ||
      !text("username", fields.username) || !text("email", fields.email) ||
      !text("devicePublicKey", fields.device_public_key) || !text("deviceFingerprint", fields.device_fingerprint) ||
      !text("password", password) || !text("deviceName", device_name) || !text("signature", signature) ||
      !timestamp) {
    return bad_request();
  }
  fields.timestamp = *timestamp;
  auto challenge = challenges_.find(fields.challenge_id);
  const auto proof_text = registration_proof_text(fields);
  if (challenge == challenges_.end() || challenge->second.expires_at < now() ||
      challenge->second.challenge != fields.challenge || challenge->second.public_key != fields.device_public_key ||
      challenge->second.fingerprint != fields.device_fingerprint ||
      std::llabs(fields.timestamp - now()) > options_.proof_window_seconds || !proof_text ||
      !verify_proof_signature(fields.device_public_key, *proof_text, signature)) {
    return DoubleResponse::error(400, "registration_proof_invalid", "The registration proof is invalid.");
  }
  challenges_.erase(challenge);  // one registration per challenge
  const std::size_t chars = count_scalar_values(password);
  if (fields.username.empty() || fields.email.find('@') == std::string::npos || chars < 12 || chars > 256) {
    return DoubleResponse::error(400, "registration_invalid", "The registration is invalid.");
  }
  for (const ModelAccount& account : accounts_) {
    if (account.username == fields.username) return DoubleResponse::error(409, "username_taken", "Taken.");
    if (account.email == fields.email) return DoubleResponse::error(409, "email_taken", "Taken.");
  }
  ModelAccount account{random_uuid_text(), fields.username, fields.email, password};
  accounts_.push_back(account);
  return issue_session(account.id, device_for(account.id, fields.device_public_key, device_name));
}

std::optional<ModelAccount> AuthModel::account_for_access_token(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const ModelSession* session = session_for_token(token);
  if (session == nullptr) return std::nullopt;
  const ModelAccount* account = account_by_id(session->account_id);
  if (account == nullptr) return std::nullopt;
  return *account;
}

std::optional<ModelAccount> AuthModel::account_for_request(const DoubleRequest& request) const {
  const std::string* header = request.header("Authorization");
  if (header == nullptr || !header->starts_with("Bearer ")) return std::nullopt;
  return account_for_access_token(std::string_view(*header).substr(7));
}

std::optional<ModelAccount> AuthModel::find_account(std::string_view username) const {
  std::lock_guard lock(mutex_);
  for (const ModelAccount& account : accounts_) {
    if (account.username == username) return account;
  }
  return std::nullopt;
}

std::vector<ModelDevice> AuthModel::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::vector<ModelSession> AuthModel::sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

void AuthModel::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  for (ModelSession& session : sessions_) session.access_expires_at = 0;
}

Json AuthModel::to_json() const {
  std::lock_guard lock(mutex_);
  Json state = Json::object();
  state["accounts"] = Json::array();
  for (const ModelAccount& a : accounts_) {
    state["accounts"].push_back({{"id", a.id},
                                 {"username", a.username},
                                 {"email", a.email},
                                 {"password", a.password},
                                 {"plan", a.plan},
                                 {"contentAccess", a.content_access},
                                 {"passwordChangeRequired", a.password_change_required}});
  }
  state["devices"] = Json::array();
  for (const ModelDevice& d : devices_) {
    state["devices"].push_back({{"id", d.id}, {"accountId", d.account_id}, {"publicKey", d.public_key}, {"name", d.name}});
  }
  state["sessions"] = Json::array();
  for (const ModelSession& s : sessions_) {
    if (s.ended) continue;
    state["sessions"].push_back({{"accountId", s.account_id},
                                 {"deviceId", s.device_id},
                                 {"accessToken", s.access_token},
                                 {"accessExpiresAt", s.access_expires_at},
                                 {"refreshToken", s.refresh_token}});
  }
  return state;
}

bool AuthModel::load_json(const Json& state) {
  std::vector<ModelAccount> accounts;
  std::vector<ModelDevice> devices;
  std::vector<ModelSession> sessions;
  const auto list = [&](std::string_view key) -> const Json* {
    const Json* member = json_member(state, key);
    return member != nullptr && member->is_array() ? member : nullptr;
  };
  const Json* account_list = list("accounts");
  const Json* device_list = list("devices");
  const Json* session_list = list("sessions");
  if (!account_list || !device_list || !session_list) return false;
  for (const Json& a : *account_list) {
    auto id = json_string_member(a, "id"), username = json_string_member(a, "username"),
         email = json_string_member(a, "email"), password = json_string_member(a, "password"),
         plan = json_string_member(a, "plan");
    auto access = json_bool_member(a, "contentAccess"), change = json_bool_member(a, "passwordChangeRequired");
    if (!id || !username || !email || !password || !plan || !access || !change) return false;
    accounts.push_back({*id, *username, *email, *password, *plan, *access, *change});
  }
  for (const Json& d : *device_list) {
    auto id = json_string_member(d, "id"), account = json_string_member(d, "accountId"),
         key = json_string_member(d, "publicKey"), name = json_string_member(d, "name");
    if (!id || !account || !key || !name) return false;
    devices.push_back({*id, *account, *key, *name});
  }
  for (const Json& s : *session_list) {
    auto account = json_string_member(s, "accountId"), device = json_string_member(s, "deviceId"),
         access = json_string_member(s, "accessToken"), refresh = json_string_member(s, "refreshToken");
    auto expires = json_i64_member(s, "accessExpiresAt");
    if (!account || !device || !access || !refresh || !expires) return false;
    sessions.push_back({*account, *device, *access, *expires, *refresh, false});
  }
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
  devices_ = std::move(devices);
  sessions_ = std::move(sessions);
  spent_refresh_tokens_.clear();
  return true;
}

}  // namespace korvelin::testing
