#pragma once

// Where the shell opens a window: centred in the work area of its monitor
// (the monitor less panels and docks), no larger than that area, but never
// smaller than the window's minimum size.

#include <optional>

namespace korvelin::shell {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The window's rectangle for a configured size and its limits. A side that
// does not fit the work area shrinks to it, down to the minimum (a maximum,
// when given, also caps it). A window that still does not fit starts at the
// area's top-left corner, so its title bar stays on screen.
PixelRect centred_window_rect(PixelSize configured, PixelSize minimum, std::optional<PixelSize> maximum,
                              PixelRect work_area);

}  // namespace korvelin::shell
