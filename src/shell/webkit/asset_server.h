#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_provider.h"

namespace korvelin {

// The scheme and origin under which the window's pages are served.
inline constexpr std::string_view kAppScheme = "korvelin";
inline constexpr std::string_view kAppOrigin = "korvelin://app";

// Placeholders a page may carry where it wants a fresh nonce, for example
// <script nonce="{{KORVELIN_SCRIPT_NONCE}}">. Each occurrence gets its own.
inline constexpr std::string_view kScriptNoncePlaceholder = "{{KORVELIN_SCRIPT_NONCE}}";
inline constexpr std::string_view kStyleNoncePlaceholder = "{{KORVELIN_STYLE_NONCE}}";

struct AssetResponse {
  int status = 200;
  std::string content_type;
  // Every header to send, Content-Type included.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;

  const std::string* header(std::string_view name) const;
};

using RandomU64 = std::function<uint64_t()>;

// Random 64-bit numbers from the operating system's generator.
uint64_t os_random_u64();

// Content type by file extension.
std::string_view content_type_for(std::string_view key);

// The policy with the page's nonces and hashes added to script-src and
// style-src (both passed in already split by kind).
std::string adjust_policy(std::string_view policy, const std::vector<uint64_t>& script_nonces,
                          const std::vector<uint64_t>& style_nonces, const std::vector<CspHash>& hashes);

// Answers the web view's requests to the application's own origin.
class AssetServer {
 public:
  AssetServer(AssetProvider assets, std::string policy, RandomU64 random);

  // `request_path` is the path of the request, without query or fragment.
  AssetResponse serve(std::string_view request_path) const;

 private:
  AssetProvider assets_;
  std::string policy_;
  RandomU64 random_;
};

}  // namespace korvelin
