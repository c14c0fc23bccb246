#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvelin {

// Fills the buffer from the operating system's cryptographic generator.
// Returns false only when no random source is usable.
bool fill_random(std::span<uint8_t> out);

}  // namespace korvelin
