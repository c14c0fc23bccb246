#pragma once

// The API double's model of content downloads: per account and content
// locale the content update manifest the server answers, the packages
// behind its releases, the two download authorisation routes and the
// artifact route.
//
// The authorisation routes check the request as the real API does: a known
// Bearer token, the device proof over the exact body bytes, verified against
// the public key of the session's device with a verifier of the double's own
// (OpenSSL, independent of the launcher's signing code), a fresh nonce, and a
// body written compactly with sorted keys. They answer an artifact address
// on the request's own origin. The artifact route checks the proof of the
// GET and serves the package with its size and SHA-256; a script may change
// that answer to lie, truncate, reset, stall or drip.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "sim/api_double.h"

namespace korvelin::testing {

class AuthModel;

struct ModelPackage {
  std::string release_id;  // UUID text
  std::string package_code;
  std::string version;
  std::string content;
  std::string sha256;  // of the content, lowercase hex
  // A package made as it is sent rather than held (its `content` stays
  // empty): its size and the maker of its bytes from an offset.
  uint64_t made_size = 0;
  std::function<std::string(uint64_t offset, std::size_t length)> make{};

  uint64_t size() const { return make ? made_size : content.size(); }
};

// One accepted authorisation, as the double received it.
struct AcceptedAuthorization {
  std::string path;
  std::string body;
  std::string download_id;
};

class DownloadModel {
 public:
  explicit DownloadModel(const AuthModel& accounts) : accounts_(accounts) {}

  // Registers the routes. The model must outlive the double.
  void install(ApiDouble& server);
  // Registers the authorisation and artifact routes only, for a double whose
  // content update answers come from elsewhere (the content model); its
  // manifests must then be this model's lanes as well (set_default_manifest).
  void install_transfers(ApiDouble& server);

  // A package whose artifact the double can serve; answers it with its digest.
  ModelPackage add_package(std::string package_code, std::string version, std::string content,
                           std::optional<std::string> release_id = std::nullopt);

  // A package of `size` bytes that `make` answers piece by piece, the same
  // bytes every time: they are made once here for the digest, then again as
  // each download is sent, so that a large package is never held in memory.
  ModelPackage add_made_package(std::string package_code, std::string version, uint64_t size,
                                std::function<std::string(uint64_t offset, std::size_t length)> make,
                                std::optional<std::string> release_id = std::nullopt);

  // The package of a release added before; none when there is none.
  std::optional<ModelPackage> package(const std::string& release_id) const;

  // The release object of a package as a manifest lists it.
  static Json release_json(const ModelPackage& package);

  // Makes the packages the current deployment of the account's lane for the
  // locale; answers the manifest as the content update route serves it.
  Json set_lane(const std::string& account_id, const std::string& locale, const std::vector<ModelPackage>& packages,
                std::optional<std::string> target = std::nullopt);
  // The lane every account without one of its own gets for the locale (the
  // local simulator's demo content).
  void set_default_lane(const std::string& locale, const std::vector<ModelPackage>& packages);
  // The same with a manifest as it stands; its releases are added packages.
  void set_default_manifest(const std::string& locale, Json manifest);
  // A manifest of exactly these packages (for an exact-package grant item).
  static Json manifest_json(const std::string& locale, const std::vector<ModelPackage>& packages,
                            const std::string& target = "premium");

  // The honest answer of the artifact route for an added package: its
  // headers and its content as a body shared with every other answer (built
  // once, never copied per request). Also for a route of a test's own that
  // serves the same bytes the same way.
  DoubleResponse artifact_answer(const std::string& release_id) const;

  // Rewrites each artifact answer before it is sent (lies and faults); an
  // empty function restores the honest answer.
  void script_artifact(std::function<void(DoubleResponse&)> script);
  // Body pieces of the artifact answer (64 KiB by default).
  void set_artifact_chunk_size(std::size_t bytes);

  std::vector<AcceptedAuthorization> accepted() const;
  // How many authorisation requests were refused, and the last reason.
  std::size_t refusals() const;
  std::string last_refusal() const;

 private:
  // The account's manifest of the locale, its own or the default; null when none.
  const Json* lane_of(const std::string& account_id, const std::string& locale) const;

  struct Grant {
    std::string account_id;
    std::string release_id;
  };

  DoubleResponse content_update(const DoubleRequest& request) const;
  DoubleResponse authorize(const DoubleRequest& request);
  DoubleResponse artifact(const DoubleRequest& request);
  DoubleResponse refuse(int status, std::string code, std::string reason);
  // The account of a request whose device proof holds; else the reason.
  std::optional<std::string> verified_account(const DoubleRequest& request, std::string& reason);

  const AuthModel& accounts_;
  mutable std::mutex mutex_;
  // A package as the double keeps it: its description (with no content of
  // its own) and its content once, shared by the answers that serve it; a
  // made package has no content, only its maker.
  struct StoredPackage {
    ModelPackage described;
    std::shared_ptr<const std::string> content;

    uint64_t size() const { return content ? content->size() : described.size(); }
  };
  DoubleResponse artifact_answer_locked(const StoredPackage& package) const;

  std::map<std::string, StoredPackage> packages_;                   // release id -> package
  std::map<std::string, std::map<std::string, Json>> lanes_;        // account -> locale -> manifest
  std::map<std::string, Json> default_lanes_;                       // locale -> manifest
  std::map<std::string, Grant> downloads_;                          // download id -> grant
  std::set<std::string> nonces_;
  std::vector<AcceptedAuthorization> accepted_;
  std::size_t refusals_ = 0;
  std::string last_refusal_;
  std::function<void(DoubleResponse&)> script_;
  std::size_t chunk_size_ = 64 * 1024;
};

// Checks an Ed25519 request proof the way the API does, with the double's
// own code: the proof text rebuilt from the request, the signature and the
// key as URL-safe base64 without padding.
bool verify_request_proof_independently(const std::string& public_key_b64url, const DoubleRequest& request,
                                        std::string_view access_token);

}  // namespace korvelin::testing
