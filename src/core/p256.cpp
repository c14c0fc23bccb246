/*
 * Makes, loads and uses P-256 keys through OpenSSL's EVP interface, converting between its DER
 * signatures and the fixed 64-byte r-then-s form. A key pair lives in a State owned by one
 * P256Key: generate and from_der fill it, and the exporting and signing methods read it. Those
 * methods must not be called on a moved-from key, whose state_ is null. Verification needs no
 * P256Key, as it builds a temporary public key from the raw point.
 */
#include "core/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "core/secret_buffer.h"

namespace korvelin {

struct P256Key::State {
  EVP_PKEY* key = nullptr;
  ~State() { EVP_PKEY_free(key); }
};

namespace {

// The type test comes first, so the group name is only asked of an EC key. "prime256v1" is
// OpenSSL's own name for the curve that generate requests as "P-256".
bool is_p256(EVP_PKEY* key) {
  char group[32] = {};
  size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") &&
         EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1 &&
         std::string_view(group, length) == "prime256v1";
}

// Accepts only the uncompressed form: the 0x04 marker plus 32 bytes each of x and y, 65 in all.
// The caller owns the returned key.
EVP_PKEY* public_key_from_point(std::span<const uint8_t> point) {
  if (point.size() != 65 || point[0] != 0x04) return nullptr;
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  if (!build) return nullptr;
  EVP_PKEY* key = nullptr;
  if (OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) == 1) {
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) {
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
  }
  OSSL_PARAM_BLD_free(build);
  return key;
}

}  // namespace

P256Key::P256Key(std::unique_ptr<State> state) : state_(std::move(state)) {}
P256Key::P256Key(P256Key&&) noexcept = default;
P256Key& P256Key::operator=(P256Key&&) noexcept = default;
// The destructor and moves are defaulted here, where State is complete, because unique_ptr needs
// the full type to delete it.
P256Key::~P256Key() = default;

std::optional<P256Key> P256Key::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!key) return std::nullopt;
  auto state = std::make_unique<State>();
  state->key = key;
  return P256Key(std::move(state));
}

std::optional<P256Key> P256Key::from_der(std::span<const uint8_t> der) {
  const unsigned char* cursor = der.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
  if (!key) return std::nullopt;
  // State takes the key before the checks below, so a refusal frees it.
  auto state = std::make_unique<State>();
  state->key = key;
  // The decoder moves cursor past what it read; bytes left over after the key are refused.
  if (cursor != der.data() + der.size() || !is_p256(key)) return std::nullopt;
  return P256Key(std::move(state));
}

std::vector<uint8_t> P256Key::to_der() const {
  unsigned char* out = nullptr;
  int length = i2d_PrivateKey(state_->key, &out);
  if (length <= 0) return {};
  std::vector<uint8_t> der(out, out + length);
  // The library's buffer also holds the private key, so it is zeroed before it is freed.
  OPENSSL_clear_free(out, static_cast<size_t>(length));
  return der;
}

P256Point P256Key::public_point() const {
  P256Point point{};
  size_t length = 0;
  EVP_PKEY_get_octet_string_param(state_->key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length);
  return point;
}

std::array<uint8_t, 32> P256Key::private_scalar() const {
  std::array<uint8_t, 32> scalar{};
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_bn_param(state_->key, OSSL_PKEY_PARAM_PRIV_KEY, &d) == 1) {
    BN_bn2binpad(d, scalar.data(), static_cast<int>(scalar.size()));
  }
  BN_clear_free(d);
  return scalar;
}

std::optional<P256Signature> P256Key::sign_digest(std::span<const uint8_t> digest) const {
  if (digest.size() != 32) return std::nullopt;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(state_->key, nullptr);
  std::optional<P256Signature> result;
  // Large enough for any P-256 signature in DER: two integers of at most 2 + 33 bytes and a 2-byte
  // header make 72.
  unsigned char der[80];
  size_t der_length = sizeof der;
  if (ctx && EVP_PKEY_sign_init(ctx) == 1 &&
      EVP_PKEY_sign(ctx, der, &der_length, digest.data(), digest.size()) == 1) {
    const unsigned char* cursor = der;
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der_length));
    if (sig) {
      P256Signature out{};
      // DER drops leading zero bytes, so each number is padded back to 32: a 31-byte r is written
      // as 00 and then its 31 bytes. Both numbers still belong to sig and are not freed
      // separately.
      BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
      BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
      result = out;
      ECDSA_SIG_free(sig);
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return result;
}

bool p256_verify_digest(std::span<const uint8_t> point, std::span<const uint8_t> digest,
                        std::span<const uint8_t> signature) {
  if (digest.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* key = public_key_from_point(point);
  if (!key) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  bool ok = false;
  if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
    // The successful set0 call gave r and s to sig; clearing the pointers keeps the BN_free calls
    // below from freeing them twice.
    r = s = nullptr;
    unsigned char* der = nullptr;
    int der_length = i2d_ECDSA_SIG(sig, &der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    ok = der_length > 0 && ctx && EVP_PKEY_verify_init(ctx) == 1 &&
         EVP_PKEY_verify(ctx, der, static_cast<size_t>(der_length), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
  }
  BN_free(r);
  BN_free(s);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace korvelin
