#include "sim/release_routes.h"

#include "core/json.h"

namespace korvelin::testing {

void ReleaseRoutes::install(ApiDouble& server) {
  server.route_prefix("GET", std::string(kReleaseFeedPrefix), [this](const DoubleRequest& request) {
    std::lock_guard lock(mutex_);
    // The path ends in the asking launcher's version: one that already runs
    // the offered release is offered nothing.
    if (!offered_ || request.path.ends_with("/" + offered_->version)) {
      return DoubleResponse{204, {}, {}, Framing::content_length};
    }
    return DoubleResponse::json(200, release_json(*offered_, package_url()));
  });
  server.route("GET", std::string(kReleasePackagePath), [this](const DoubleRequest&) {
    std::lock_guard lock(mutex_);
    if (!offered_) return DoubleResponse::error(404, "not_found");
    DoubleResponse response{200, {{"Content-Type", "application/octet-stream"}}, {}, Framing::content_length};
    // Several pieces, so that the client sees the package arrive in chunks.
    const std::string& bytes = offered_->package;
    constexpr std::size_t kPiece = 64 * 1024;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) response.chunks.push_back(bytes.substr(at, kPiece));
    return response;
  });
}

void ReleaseRoutes::offer(std::optional<OfferedRelease> release) {
  std::lock_guard lock(mutex_);
  offered_ = std::move(release);
}

std::string ReleaseRoutes::release_json(const OfferedRelease& release, std::string_view package_url) {
  OrderedJson json = OrderedJson::object();
  json["version"] = release.version;
  json["url"] = std::string(package_url);
  json["signature"] = release.signature;
  json["notes"] = release.notes ? OrderedJson(*release.notes) : OrderedJson(nullptr);
  json["pub_date"] = "2026-12-31T00:00:00Z";
  return to_compact_json(json);
}

}  // namespace korvelin::testing
