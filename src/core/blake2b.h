#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvelin {

using Blake2b512Digest = std::array<uint8_t, 64>;

// BLAKE2b with a 64-byte digest and no key (RFC 7693).
Blake2b512Digest blake2b512(std::span<const uint8_t> bytes);

}  // namespace korvelin
