#include "core/blake2b.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace korvelin {

Blake2b512Digest blake2b512(std::span<const uint8_t> bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  Blake2b512Digest digest{};
  unsigned int length = 0;
  // Hashing memory only fails when the crypto library cannot allocate or is
  // broken; there is no error value for that.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1 || length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace korvelin
