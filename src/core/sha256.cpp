#include "core/sha256.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/random.h"

namespace korvelin {

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int len = 0;
  // A one-shot digest of memory only fails when the library itself is broken.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != digest.size()) {
    std::abort();
  }
  return digest;
}

std::string sha256_hex(std::span<const uint8_t> bytes) { return hex_lower(sha256(bytes)); }

std::string sha256_hex(std::string_view text) { return sha256_hex(as_bytes(text)); }

}  // namespace korvelin
