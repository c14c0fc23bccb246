#pragma once

// How the WebKit shell renders its windows and pages.

#include <cstdint>

namespace korvelin::shell {

inline constexpr uint32_t kPageBackgroundRgb = 0x0f141c;

struct WebKitShellOptions {
  // Off by default: the pages are plain documents, and composited rendering
  // doubles the web process's memory without making them smoother (see the
  // README's developer notes).
  bool hardware_acceleration = false;
  // Writes the pages' console messages to standard output (tests).
  bool console_to_stdout = false;
  // What the window and its web view show before the page first paints, as
  // 0xRRGGBB: the page's own background (--bg in frontend/styles/app.css), so
  // that opening the window shows no light frame before the page.
  uint32_t background_rgb = kPageBackgroundRgb;
};

}  // namespace korvelin::shell
