#include "shell/window_geometry.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvelin::shell {
namespace {

TEST(WindowGeometry, CentredInTheWorkAreaAndClampedToItNeverBelowTheMinimum) {
  const PixelSize configured{1300, 850};
  const PixelSize minimum{920, 620};
  struct Case {
    const char* screen;
    PixelRect work_area;
    std::optional<PixelSize> maximum;
    PixelRect expected;
  };
  const Case cases[] = {
      {"large screen", {0, 0, 1920, 1080}, std::nullopt, {310, 115, 1300, 850}},
      {"exactly the configured size", {0, 0, 1300, 850}, std::nullopt, {0, 0, 1300, 850}},
      {"1280x800 with a 32 px top panel", {0, 32, 1280, 768}, std::nullopt, {0, 32, 1280, 768}},
      {"wide but short, dock on the left", {64, 0, 1856, 700}, std::nullopt, {342, 0, 1300, 700}},
      {"second monitor to the right", {1920, 0, 1600, 900}, std::nullopt, {2070, 25, 1300, 850}},
      {"smaller than the minimum", {0, 0, 800, 600}, std::nullopt, {0, 0, 920, 620}},
      {"narrower than the minimum only", {10, 20, 900, 1000}, std::nullopt, {10, 95, 920, 850}},
      {"a maximum caps the size", {0, 0, 1920, 1080}, PixelSize{1000, 700}, {460, 190, 1000, 700}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(centred_window_rect(configured, minimum, c.maximum, c.work_area), c.expected) << c.screen;
  }
}

}  // namespace
}  // namespace korvelin::shell
