// With CPU rendering the shell turns WebKit's DMA-BUF renderer off before the
// window system starts, so that no GL display is opened for pages drawn on the
// CPU; a user's own setting of the switch stays, and hardware acceleration
// leaves it alone.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/asset_table.h"
#include "config/generated_context.h"
#include "shell/webkit/webkit_shell.h"
#include "support/scoped_env.h"

namespace korvelin::shell {
namespace {

constexpr char kSwitch[] = "WEBKIT_DISABLE_DMABUF_RENDERER";

std::optional<std::string> switch_after_build(std::optional<std::string> before, bool hardware_acceleration) {
  testing::ScopedEnv env(kSwitch, std::move(before));
  auto context = build_generated_context(embedded_asset_table());
  EXPECT_TRUE(context) << context.error();
  if (!context) return std::nullopt;
  WebKitShell shell(std::move(*context), WebKitShellOptions{.hardware_acceleration = hardware_acceleration});
  auto app = shell.build_webkit({});
  EXPECT_TRUE(app) << app.error();
  const char* value = std::getenv(kSwitch);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(RendererSwitch, CpuRenderingTurnsTheDmabufRendererOffUnlessTheUserChose) {
  struct Case {
    std::optional<std::string> before;
    bool hardware_acceleration;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {std::nullopt, false, "1"},
      {"0", false, "0"},
      {std::nullopt, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(switch_after_build(c.before, c.hardware_acceleration), c.after)
        << "before " << c.before.value_or("(unset)") << ", acceleration " << c.hardware_acceleration;
  }
}

}  // namespace
}  // namespace korvelin::shell
