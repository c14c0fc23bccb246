#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvelin {

// Ed25519 as RFC 8032 defines it (the plain variant: no context, no pre-hash).
using Ed25519Secret = std::array<uint8_t, 32>;  // the seed
using Ed25519Public = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

Ed25519Public ed25519_public_key(const Ed25519Secret& secret);
Ed25519Signature ed25519_sign(const Ed25519Secret& secret, std::span<const uint8_t> message);
bool ed25519_verify(const Ed25519Public& public_key, std::span<const uint8_t> message,
                    std::span<const uint8_t> signature);

}  // namespace korvelin
