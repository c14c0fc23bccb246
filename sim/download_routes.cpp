#include "sim/download_routes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "sim/auth_model.h"

namespace korvelin::testing {
namespace {

constexpr std::string_view kUpdatePrefix = "/v2/distribution/content/update/";
constexpr std::string_view kLaneAuthorization = "/v2/distribution/content/update/downloads";
constexpr std::string_view kGrantAuthorization = "/v2/distribution/content/grants/downloads";
constexpr std::string_view kArtifactPrefix = "/v2/distribution/downloads/";
constexpr std::string_view kProofLabel = "korvelin-launcher-request-v1";
constexpr int64_t kProofWindowSeconds = 300;

std::string lower_hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

std::string hex_sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return lower_hex(digest, length);
}

// URL-safe base64 without padding, decoded through OpenSSL's plain decoder.
std::optional<std::string> decode_b64url(std::string_view text) {
  std::string plain(text);
  for (char& c : plain) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (c == '+' || c == '/' || c == '=') return std::nullopt;
  }
  const std::size_t pad = (4 - plain.size() % 4) % 4;
  if (pad == 3) return std::nullopt;
  plain.append(pad, '=');
  std::string out(plain.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

bool ed25519_verify(std::string_view key, std::string_view message, std::string_view signature) {
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::optional<std::string> bearer_of(const DoubleRequest& request) {
  const std::string* header = request.header("Authorization");
  if (!header || !header->starts_with("Bearer ")) return std::nullopt;
  return header->substr(7);
}

bool is_locale(std::string_view text) { return text == "en" || text == "ru" || text == "zh-CN"; }

}  // namespace

bool verify_request_proof_independently(const std::string& public_key_b64url, const DoubleRequest& request,
                                        std::string_view access_token) {
  const std::string* timestamp = request.header("X-Korvelin-Device-Timestamp");
  const std::string* nonce = request.header("X-Korvelin-Device-Nonce");
  const std::string* proof = request.header("X-Korvelin-Device-Proof");
  if (!timestamp || !nonce || !proof) return false;
  const std::string text = std::string(kProofLabel) + "\n" + request.method + "\n" + request.target + "\n" +
                           *timestamp + "\n" + *nonce + "\n" + hex_sha256(access_token) + "\n" +
                           hex_sha256(request.body);
  auto key = decode_b64url(public_key_b64url);
  auto signature = decode_b64url(*proof);
  return key && signature && ed25519_verify(*key, text, *signature);
}

void DownloadModel::install(ApiDouble& server) {
  server.route_prefix("GET", std::string(kUpdatePrefix), [this](const DoubleRequest& r) { return content_update(r); });
  install_transfers(server);
}

void DownloadModel::install_transfers(ApiDouble& server) {
  server.route("POST", std::string(kLaneAuthorization), [this](const DoubleRequest& r) { return authorize(r); });
  server.route("POST", std::string(kGrantAuthorization), [this](const DoubleRequest& r) { return authorize(r); });
  server.route_prefix("GET", std::string(kArtifactPrefix), [this](const DoubleRequest& r) { return artifact(r); });
}

ModelPackage DownloadModel::add_package(std::string package_code, std::string version, std::string content,
                                        std::optional<std::string> release_id) {
  ModelPackage package{release_id.value_or(random_uuid_text()), std::move(package_code), std::move(version),
                       std::move(content), ""};
  package.sha256 = hex_sha256(package.content);
  ModelPackage described = package;
  described.content.clear();
  StoredPackage stored{std::move(described), std::make_shared<const std::string>(package.content)};
  std::lock_guard lock(mutex_);
  packages_[package.release_id] = std::move(stored);
  return package;
}

ModelPackage DownloadModel::add_made_package(std::string package_code, std::string version, uint64_t size,
                                             std::function<std::string(uint64_t, std::size_t)> make,
                                             std::optional<std::string> release_id) {
  ModelPackage package{release_id.value_or(random_uuid_text()), std::move(package_code), std::move(version), "", "",
                       size, std::move(make)};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  constexpr std::size_t kPiece = 1 << 20;
  for (uint64_t at = 0; at < size; at += kPiece) {
    const std::string piece = package.make(at, static_cast<std::size_t>(std::min<uint64_t>(kPiece, size - at)));
    EVP_DigestUpdate(ctx.get(), piece.data(), piece.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  package.sha256 = lower_hex(digest, length);
  std::lock_guard lock(mutex_);
  packages_[package.release_id] = StoredPackage{package, nullptr};
  return package;
}

std::optional<ModelPackage> DownloadModel::package(const std::string& release_id) const {
  std::lock_guard lock(mutex_);
  auto it = packages_.find(release_id);
  if (it == packages_.end()) return std::nullopt;
  ModelPackage package = it->second.described;
  if (it->second.content) package.content = *it->second.content;
  return package;
}

Json DownloadModel::release_json(const ModelPackage& package) {
  return Json{{"releaseId", package.release_id},
              {"packageCode", package.package_code},
              {"routePath", "packages/" + package.package_code},
              {"version", package.version},
              {"sha256", package.sha256},
              {"sizeBytes", package.size()}};
}

Json DownloadModel::manifest_json(const std::string& locale, const std::vector<ModelPackage>& packages,
                                  const std::string& target) {
  Json releases = Json::array();
  for (const ModelPackage& package : packages) releases.push_back(release_json(package));
  return Json{{"target", target},         {"contentLocale", locale}, {"deploymentId", random_uuid_text()},
              {"generation", 1},          {"activatedAt", nullptr},  {"releases", std::move(releases)}};
}

Json DownloadModel::set_lane(const std::string& account_id, const std::string& locale,
                             const std::vector<ModelPackage>& packages, std::optional<std::string> target) {
  Json manifest = manifest_json(locale, packages, target.value_or("premium"));
  std::lock_guard lock(mutex_);
  if (auto old = lanes_[account_id].find(locale); old != lanes_[account_id].end()) {
    manifest["generation"] = old->second["generation"].get<uint64_t>() + 1;
  }
  lanes_[account_id][locale] = manifest;
  return manifest;
}

void DownloadModel::set_default_lane(const std::string& locale, const std::vector<ModelPackage>& packages) {
  set_default_manifest(locale, manifest_json(locale, packages));
}

void DownloadModel::set_default_manifest(const std::string& locale, Json manifest) {
  std::lock_guard lock(mutex_);
  default_lanes_[locale] = std::move(manifest);
}

const Json* DownloadModel::lane_of(const std::string& account_id, const std::string& locale) const {
  if (auto by_account = lanes_.find(account_id); by_account != lanes_.end()) {
    if (auto lane = by_account->second.find(locale); lane != by_account->second.end()) return &lane->second;
  }
  if (auto lane = default_lanes_.find(locale); lane != default_lanes_.end()) return &lane->second;
  return nullptr;
}

void DownloadModel::script_artifact(std::function<void(DoubleResponse&)> script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void DownloadModel::set_artifact_chunk_size(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  chunk_size_ = bytes == 0 ? 1 : bytes;
}

std::vector<AcceptedAuthorization> DownloadModel::accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

std::size_t DownloadModel::refusals() const {
  std::lock_guard lock(mutex_);
  return refusals_;
}

std::string DownloadModel::last_refusal() const {
  std::lock_guard lock(mutex_);
  return last_refusal_;
}

DoubleResponse DownloadModel::content_update(const DoubleRequest& request) const {
  const auto account = accounts_.account_for_request(request);
  if (!account) return DoubleResponse::error(401, "unauthorized", "Please sign in again.");
  const std::string locale = request.path.substr(kUpdatePrefix.size());
  if (!is_locale(locale)) return DoubleResponse::error(400, "validation_error", "Content locale is invalid.");
  std::lock_guard lock(mutex_);
  const Json* lane = lane_of(account->id, locale);
  if (!lane) return DoubleResponse{204};
  return DoubleResponse::json(200, to_compact_json(*lane));
}

DoubleResponse DownloadModel::refuse(int status, std::string code, std::string reason) {
  std::lock_guard lock(mutex_);
  ++refusals_;
  last_refusal_ = std::move(reason);
  return DoubleResponse::error(status, code);
}

std::optional<std::string> DownloadModel::verified_account(const DoubleRequest& request, std::string& reason) {
  const auto token = bearer_of(request);
  const auto account = token ? accounts_.account_for_access_token(*token) : std::nullopt;
  if (!account) {
    reason = "unknown bearer token";
    return std::nullopt;
  }
  std::optional<std::string> key;
  for (const ModelSession& session : accounts_.sessions()) {
    if (session.access_token != *token) continue;
    for (const ModelDevice& device : accounts_.devices()) {
      if (device.id == session.device_id) key = device.public_key;
    }
  }
  if (!key || !verify_request_proof_independently(*key, request, *token)) {
    reason = "device proof does not verify";
    return std::nullopt;
  }
  const std::string* timestamp = request.header("X-Korvelin-Device-Timestamp");
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  int64_t signed_at = 0;
  try {
    signed_at = std::stoll(*timestamp);
  } catch (...) {
    reason = "timestamp unreadable";
    return std::nullopt;
  }
  if (signed_at < now - kProofWindowSeconds || signed_at > now + kProofWindowSeconds) {
    reason = "timestamp outside the window";
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  if (!nonces_.insert(*request.header("X-Korvelin-Device-Nonce")).second) {
    reason = "nonce used before";
    return std::nullopt;
  }
  return account->id;
}

DoubleResponse DownloadModel::authorize(const DoubleRequest& request) {
  std::string reason;
  const auto account = verified_account(request, reason);
  if (!account) return refuse(401, "invalid_device", reason);
  const std::string* type = request.header("Content-Type");
  if (!type || *type != "application/json") return refuse(400, "validation_error", "not a JSON body");

  Json body;
  try {
    body = Json::parse(request.body);
  } catch (...) {
    return refuse(400, "validation_error", "body is not JSON");
  }
  // The API signs and compares bytes: the body must be the canonical form.
  if (body.dump() != request.body) return refuse(400, "validation_error", "body is not compact with sorted keys");
  const Json* observation = body.is_object() && body.contains("destinationObservation")
                                ? &body["destinationObservation"] : nullptr;
  for (const char* key : {"contentLocale", "deploymentId", "releaseId"}) {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) {
      return refuse(400, "validation_error", std::string("missing ") + key);
    }
  }
  if (body.size() != 4 || !observation || !observation->is_object() || observation->size() != 3) {
    return refuse(400, "validation_error", "unexpected members");
  }
  for (const char* key : {"destinationPath", "observationId", "zelRoot"}) {
    if (!observation->contains(key) || !(*observation)[key].is_string()) {
      return refuse(400, "validation_error", std::string("missing ") + key);
    }
  }
  const std::string release_id = body["releaseId"].get<std::string>();
  const std::string locale = body["contentLocale"].get<std::string>();
  std::lock_guard lock(mutex_);
  if (packages_.find(release_id) == packages_.end()) {
    ++refusals_;
    last_refusal_ = "unknown release";
    return DoubleResponse::error(404, "distribution_unavailable");
  }
  if (request.path == kLaneAuthorization) {
    bool in_lane = false;
    if (const Json* lane = lane_of(*account, locale)) {
      in_lane = (*lane)["deploymentId"] == body["deploymentId"];
      bool listed = false;
      for (const Json& release : (*lane)["releases"]) listed = listed || release["releaseId"] == release_id;
      in_lane = in_lane && listed;
    }
    if (!in_lane) {
      ++refusals_;
      last_refusal_ = "release not in the account's lane";
      return DoubleResponse::error(403, "distribution_access_denied");
    }
  }
  const std::string download_id = random_uuid_text();
  downloads_[download_id] = Grant{*account, release_id};
  accepted_.push_back({request.path, request.body, download_id});
  const std::string* host = request.header("Host");
  const std::string origin = "https://" + (host ? *host : std::string("127.0.0.1"));
  return DoubleResponse::json(
      200, to_compact_json(Json{{"downloadUrl", origin + std::string(kArtifactPrefix) + download_id + "/artifact"}}));
}

DoubleResponse DownloadModel::artifact(const DoubleRequest& request) {
  std::string reason;
  const auto account = verified_account(request, reason);
  if (!account) return refuse(401, "invalid_device", reason);
  const std::string rest = request.path.substr(kArtifactPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos || rest.substr(slash) != "/artifact" || !request.body.empty()) {
    return DoubleResponse::error(404, "not_found");
  }
  DoubleResponse response;
  std::function<void(DoubleResponse&)> script;
  {
    std::lock_guard lock(mutex_);
    auto grant = downloads_.find(rest.substr(0, slash));
    if (grant == downloads_.end() || grant->second.account_id != *account) {
      return DoubleResponse::error(404, "not_found");
    }
    response = artifact_answer_locked(packages_.at(grant->second.release_id));
    script = script_;
  }
  if (script) script(response);
  return response;
}

DoubleResponse DownloadModel::artifact_answer(const std::string& release_id) const {
  std::lock_guard lock(mutex_);
  auto package = packages_.find(release_id);
  if (package == packages_.end()) return DoubleResponse::error(404, "not_found");
  return artifact_answer_locked(package->second);
}

DoubleResponse DownloadModel::artifact_answer_locked(const StoredPackage& package) const {
  DoubleResponse response;
  response.headers = {{"Content-Type", "application/octet-stream"},
                      {"Content-Disposition", "attachment; filename=\"waypoints.json\""},
                      {"X-Korvelin-Delivered-Size", std::to_string(package.size())},
                      {"X-Korvelin-Delivered-Sha256", package.described.sha256}};
  if (const auto& make = package.described.make) {
    const uint64_t size = package.described.made_size;
    response.declared_length = size;
    auto sent = std::make_shared<uint64_t>(0);
    response.produce = [make, size, chunk = chunk_size_, sent]() -> std::optional<std::string> {
      if (*sent >= size) return std::nullopt;
      std::string piece = make(*sent, static_cast<std::size_t>(std::min<uint64_t>(chunk, size - *sent)));
      *sent += piece.size();
      return piece;
    };
    return response;
  }
  response.shared_body = package.content;
  response.shared_piece_bytes = chunk_size_;
  return response;
}

}  // namespace korvelin::testing
