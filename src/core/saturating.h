#pragma once

#include <cstdint>
#include <limits>

namespace korvelin {

// a + b, or the largest value where the sum would pass it: for counters of
// bytes and estimates that must never wrap round.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace korvelin
