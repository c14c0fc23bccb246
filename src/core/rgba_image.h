#pragma once

#include <cstdint>
#include <vector>

namespace korvelin {

// An image as rows of 8-bit RGBA pixels, top row first (the window icon).
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;

  bool operator==(const RgbaImage&) const = default;
};

}  // namespace korvelin
