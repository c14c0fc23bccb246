/*
 * Computes SHA-256 digests with OpenSSL, either in one call or piece by piece through
 * Sha256Stream, and aborts the process if the library fails. A stream is ready once constructed,
 * takes its input through update in order, and gives the digest from finish.
 */
#include "core/sha256.h"

#include <cstdlib>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/hex.h"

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

// Owns the OpenSSL context, so dropping a stream before finish still frees it.
struct Sha256Stream::Context {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(ctx); }
};

// As with the one-shot digest, a failure here means the library is broken.
Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::span<const uint8_t> bytes) {
  if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) std::abort();
}

// Ends the stream: OpenSSL allows no further update or finish on a finalised context until it is
// initialised again, which nothing here does.
Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &len) != 1 || len != digest.size()) std::abort();
  return digest;
}

std::string sha256_hex(std::span<const uint8_t> bytes) { return hex_lower(sha256(bytes)); }

std::string sha256_hex(std::string_view text) { return sha256_hex(as_bytes(text)); }

}  // namespace korvelin
