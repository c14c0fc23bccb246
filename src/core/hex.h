#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvelin {

// Lowercase hexadecimal text of the bytes.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace korvelin
