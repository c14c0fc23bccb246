#include "core/ed25519.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>

namespace korvelin {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Key construction, signing and digest setup on a valid 32-byte seed only fail
// when the crypto library cannot allocate or is broken; there is no error
// value for that, as there is none for signing.
[[noreturn]] void crypto_broken() { std::abort(); }

KeyPtr private_key(const Ed25519Secret& secret) {
  KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size()));
  if (!key) crypto_broken();
  return key;
}

}  // namespace

Ed25519Public ed25519_public_key(const Ed25519Secret& secret) {
  KeyPtr key = private_key(secret);
  Ed25519Public out{};
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size()) crypto_broken();
  return out;
}

Ed25519Signature ed25519_sign(const Ed25519Secret& secret, std::span<const uint8_t> message) {
  KeyPtr key = private_key(secret);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) crypto_broken();
  Ed25519Signature out{};
  size_t len = out.size();
  if (EVP_DigestSign(ctx.get(), out.data(), &len, message.data(), message.size()) != 1 || len != out.size()) {
    crypto_broken();
  }
  return out;
}

bool ed25519_verify(const Ed25519Public& public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature) {
  if (signature.size() != 64) return false;
  KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}  // namespace korvelin
