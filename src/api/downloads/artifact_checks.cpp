/*
 * Checks a download in the order it happens: the address, the answer's headers, the free space,
 * and finally the bytes received. The headers yield an ArtifactExpectation, which carries the
 * announced size and digest through the transfer while feed adds up chunks. The final check
 * consumes it and compares both. Bad download information ends in one shared error, while
 * integrity, disk space and storage failures have their own.
 */
#include "api/downloads/artifact_checks.h"

#include <limits>
#include <vector>

#include "api/net/json_limited.h"
#include "core/hex.h"
#include "core/uuid.h"
#include "security/file_errors.h"

namespace korvelin {
namespace {

constexpr std::string_view kExpectedDisposition = "attachment; filename=\"waypoints.json\"";

// Keeps empty pieces, so "/v2/x" gives "", "v2" and "x", and a trailing slash adds one more empty
// piece. The pieces are views into the path, which must outlive them.
std::vector<std::string_view> path_pieces(std::string_view path) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    pieces.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return pieces;
    start = slash + 1;
  }
}

// Lets an address without a port equal one that spells out the default, such as https with 443. A
// scheme with no known default counts as port 0.
uint32_t effective_port(const Url& url) {
  if (url.port) return *url.port;
  return default_port(url.scheme).value_or(0);
}

// An empty value passes; callers that need content check for it themselves.
bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x21 && u <= 0x7E) || c == ' ' || c == '\t')) return false;
  }
  return true;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

// Plain decimal digits that fit in 64 bits; leading zeros allowed.
std::optional<uint64_t> read_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because the product could wrap. With 1844674407370955161 read so
    // far, a final 5 gives the 64-bit maximum and passes, while a 6 is refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A header that is absent, or present with a value of allowed characters.
enum class HeaderRead { absent, bad, present };

// On success the value is a view into the header's own string, so the headers must outlive it.
// Otherwise the value is left untouched.
HeaderRead read_header(const HttpHeaders& headers, std::string_view name, std::string_view& value) {
  const std::string* found = find_header(headers, name);
  if (!found) return HeaderRead::absent;
  if (!is_header_text(*found)) return HeaderRead::bad;
  value = *found;
  return HeaderRead::present;
}

}  // namespace

NativeError invalid_download_info_error() { return new_native_error(ErrorCode::invalid_response, kInvalidResponseMessage); }

Result<Url> validate_download_url(std::string_view download_url, std::string_view origin, bool allow_http) {
  auto url = parse_absolute_url(download_url);
  auto base = parse_absolute_url(origin);
  if (!url || !base) return fail(invalid_download_info_error());
  const bool scheme_ok = url->scheme == "https" || (allow_http && url->scheme == "http");
  const bool same_origin =
      url->scheme == base->scheme && url->host == base->host && effective_port(*url) == effective_port(*base);
  const bool no_extras = url->username.empty() && !url->password && !url->query && !url->fragment;
  const auto pieces = path_pieces(url->path);
  // The leading slash makes the first piece empty, so the route has six pieces; a trailing slash
  // would make seven and be refused.
  const bool route_ok = pieces.size() == 6 && pieces[0].empty() && pieces[1] == "v2" && pieces[2] == "distribution" &&
                        pieces[3] == "downloads" && is_uuid_text(pieces[4]) && pieces[5] == "artifact";
  if (!scheme_ok || !same_origin || !no_extras || !route_ok) return fail(invalid_download_info_error());
  return std::move(*url);
}

Status ArtifactExpectation::feed(std::span<const uint8_t> chunk) {
  // Refusing before anything is added keeps received_ at or below delivered_size_, so remaining()
  // cannot wrap. With 10 bytes expected and 8 received, a chunk of 3 is refused and 2 are still
  // awaited.
  if (chunk.size() > remaining()) return fail(ErrorCode::download_integrity_failed, kIntegrityFailedMessage);
  digest_.update(chunk);
  received_ += chunk.size();
  return {};
}

Result<ArtifactExpectation> new_artifact_verifier(std::string_view digest, uint64_t delivered_size) {
  bool digest_ok = digest.size() == 64;
  for (char c : digest) digest_ok = digest_ok && is_hex_digit(c);
  // The size limits are inclusive: 1 and 268435456 both pass.
  if (!digest_ok || delivered_size < 1 || delivered_size > kMaxArtifactBytes) return fail(invalid_download_info_error());
  return ArtifactExpectation(std::string(digest), delivered_size);
}

Result<std::string> read_delivered_sha256_header(const HttpHeaders& headers) {
  std::string_view value;
  // An absent header and one with forbidden characters get the same error.
  if (read_header(headers, "x-korvelin-delivered-sha256", value) != HeaderRead::present) {
    return fail(invalid_download_info_error());
  }
  return std::string(value);
}

Result<ArtifactExpectation> check_artifact_headers(const HttpHeaders& headers) {
  std::string_view disposition, size_text, length_text;
  const HeaderRead reads[] = {
      read_header(headers, "content-disposition", disposition),
      read_header(headers, "x-korvelin-delivered-size", size_text),
      read_header(headers, "content-length", length_text),
  };
  // Runs over all three before any is interpreted, so a malformed content-length is refused even
  // though that header may be absent.
  for (HeaderRead read : reads) {
    if (read == HeaderRead::bad) return fail(invalid_download_info_error());
  }
  if (reads[0] == HeaderRead::absent || disposition != kExpectedDisposition) return fail(invalid_download_info_error());
  const auto size = reads[1] == HeaderRead::present ? read_decimal(size_text) : std::nullopt;
  if (!size) return fail(invalid_download_info_error());
  if (reads[2] == HeaderRead::present) {
    // A leading plus sign is tolerated here, as an HTTP number reader does.
    std::string_view digits = length_text;
    // Only one sign is dropped: "+42" reads as 42, but "++42" and a lone "+" are refused by
    // read_decimal.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto length = read_decimal(digits);
    if (!length || *length != *size) return fail(invalid_download_info_error());
  }
  const std::string digest = KORVELIN_TRY(read_delivered_sha256_header(headers));
  return new_artifact_verifier(digest, *size);
}

Status free_space_verdict(const Result<uint64_t>& available, uint64_t delivered_size) {
  if (!available) return fail(storage_unavailable_error());
  // The test subtracts from the maximum because the sum itself could wrap. A size of 1000000 needs
  // 2048576 bytes available.
  const uint64_t required = delivered_size > std::numeric_limits<uint64_t>::max() - kFreeSpaceMargin
                                ? std::numeric_limits<uint64_t>::max()
                                : delivered_size + kFreeSpaceMargin;
  if (*available < required) return fail(ErrorCode::disk_space, kDiskSpaceMessage);
  return {};
}

Status check_free_space(const PreparedFolder& folder, uint64_t delivered_size) {
  return free_space_verdict(prepared_folder_available_bytes(folder), delivered_size);
}

// Taken by value because finishing the digest uses it up; the caller moves its expectation in and
// does not feed it again.
Status verify_artifact_digest(ArtifactExpectation expectation) {
  // As feed refuses any excess, a difference here means that bytes are missing.
  if (expectation.received_ != expectation.delivered_size_) return fail(ErrorCode::download_integrity_failed, kIntegrityFailedMessage);
  const std::string actual = hex_lower(expectation.digest_.finish());
  bool same = actual.size() == expectation.expected_digest_.size();
  // The computed text is already lower case, so only the announced digest is folded; an announced
  // "AB" matches a computed "ab".
  for (size_t i = 0; same && i < actual.size(); ++i) same = actual[i] == ascii_lower(expectation.expected_digest_[i]);
  if (!same) return fail(ErrorCode::download_integrity_failed, kIntegrityFailedMessage);
  return {};
}

}  // namespace korvelin
