#pragma once

// Whether the server's statements about one artifact can be trusted: the
// address it is fetched from, the headers of its answer, the room left on
// the destination and the bytes that finally arrived.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api/net/http_client.h"
#include "core/error.h"
#include "core/sha256.h"
#include "core/url.h"
#include "security/prepared_folder.h"

namespace korvelin {

inline constexpr uint64_t kMaxArtifactBytes = 268435456;  // 256 MiB
inline constexpr uint64_t kFreeSpaceMargin = 1048576;     // 1 MiB
inline constexpr std::string_view kDiskSpaceMessage =
    "There is not enough free space. Free some disk space or choose another folder.";
inline constexpr std::string_view kIntegrityFailedMessage =
    "The content failed verification. The previous waypoint file was kept. Retry the download.";

// `invalid_response` "Korvelin returned invalid download information. Retry
// the download.": the one answer to download information that cannot be trusted.
NativeError invalid_download_info_error();

// The "downloadUrl" of an authorisation answer must be this API's own
// artifact route: same origin (scheme, host and port after defaults),
// "https" (or "http" while `allow_http`), no user information, query or
// fragment, and the path "/v2/distribution/downloads/{UUID text}/artifact"
// exactly. Answers the parsed address, which the transfer uses as it stands.
Result<Url> validate_download_url(std::string_view download_url, std::string_view origin, bool allow_http);

// What one transfer must deliver, fed chunk by chunk as it arrives.
class ArtifactExpectation {
 public:
  uint64_t delivered_size() const { return delivered_size_; }
  uint64_t received() const { return received_; }
  uint64_t remaining() const { return delivered_size_ - received_; }

  // Adds a chunk to the digest. The caller refuses a chunk longer than
  // remaining() first; a longer one is refused here as well and adds nothing.
  Status feed(std::span<const uint8_t> chunk);

 private:
  friend Result<ArtifactExpectation> new_artifact_verifier(std::string_view digest, uint64_t delivered_size);
  friend Status verify_artifact_digest(ArtifactExpectation expectation);
  ArtifactExpectation(std::string digest, uint64_t size) : expected_digest_(std::move(digest)), delivered_size_(size) {}

  std::string expected_digest_;  // as received, either letter case
  uint64_t delivered_size_;
  uint64_t received_ = 0;
  Sha256Stream digest_;
};

// A digest of 64 hexadecimal digits and a size of 1 to 256 MiB.
Result<ArtifactExpectation> new_artifact_verifier(std::string_view digest, uint64_t delivered_size);

// The value of "x-korvelin-delivered-sha256" exactly as it arrived.
Result<std::string> read_delivered_sha256_header(const HttpHeaders& headers);

// "content-disposition" exactly `attachment; filename="waypoints.json"`,
// "x-korvelin-delivered-size" plain digits, "content-length" (when present)
// the same number, and the digest header; names without regard to case,
// the first of a repeated header counts, every value visible ASCII, spaces
// and tabs only.
Result<ArtifactExpectation> check_artifact_headers(const HttpHeaders& headers);

// The free-space rule over a figure already obtained: the figure's own
// error is download_storage_unavailable; less than the size plus 1 MiB
// (saturating) is disk_space; exactly that much passes.
Status free_space_verdict(const Result<uint64_t>& available, uint64_t delivered_size);

// The rule for the prepared destination, asking its file system how many
// bytes the calling user may still write there.
Status check_free_space(const PreparedFolder& folder, uint64_t delivered_size);

// The whole size arrived and its SHA-256 equals the announced digest
// (letters compared without regard to case); else download_integrity_failed.
Status verify_artifact_digest(ArtifactExpectation expectation);

}  // namespace korvelin
