#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace korvelin {

// ECDSA over NIST P-256 in software. Points are 65 bytes uncompressed
// (0x04, x, y); signatures are r then s, 32 bytes each, big-endian.
using P256Point = std::array<uint8_t, 65>;
using P256Signature = std::array<uint8_t, 64>;

class P256Key {
 public:
  // nullopt only when the crypto library fails.
  static std::optional<P256Key> generate();
  // From the DER form of to_der(); nullopt when it is not a P-256 private key.
  static std::optional<P256Key> from_der(std::span<const uint8_t> der);

  P256Key(P256Key&&) noexcept;
  P256Key& operator=(P256Key&&) noexcept;
  ~P256Key();

  // PKCS#8 DER of the private key. A secret: wipe it after use.
  std::vector<uint8_t> to_der() const;
  P256Point public_point() const;
  // The private scalar, 32 bytes big-endian. A secret: wipe it after use.
  std::array<uint8_t, 32> private_scalar() const;
  // Signs a 32-byte digest as it is (no further hashing).
  std::optional<P256Signature> sign_digest(std::span<const uint8_t> digest) const;

  struct State;

 private:
  explicit P256Key(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Checks an r-then-s signature over a 32-byte digest; false for any malformed input.
bool p256_verify_digest(std::span<const uint8_t> point, std::span<const uint8_t> digest,
                        std::span<const uint8_t> signature);

}  // namespace korvelin
