/*
 * Fits a window into a work area by solving width and height separately with the same one-axis
 * rule.
 */
#include "shell/window_geometry.h"

#include <algorithm>

namespace korvelin::shell {

namespace {

// One axis: the length and the offset inside an area starting at `start`.
std::pair<int, int> place(int configured, int minimum, std::optional<int> maximum, int start, int available) {
  // The minimum is applied last, so it wins over the area and the maximum. In 1000 pixels starting
  // at 50, a length of 800 gets offset 150, while a minimum of 1100 gives length 1100 at offset
  // 50.
  int length = std::min(configured, available);
  if (maximum) length = std::min(length, *maximum);
  length = std::max(length, minimum);
  const int offset = length >= available ? start : start + (available - length) / 2;
  return {offset, length};
}

}  // namespace

PixelRect centred_window_rect(PixelSize configured, PixelSize minimum, std::optional<PixelSize> maximum,
                              PixelRect work_area) {
  const auto [x, width] = place(configured.width, minimum.width,
                                maximum ? std::optional(maximum->width) : std::nullopt, work_area.x, work_area.width);
  const auto [y, height] = place(configured.height, minimum.height,
                                 maximum ? std::optional(maximum->height) : std::nullopt, work_area.y,
                                 work_area.height);
  return {x, y, width, height};
}

}  // namespace korvelin::shell
