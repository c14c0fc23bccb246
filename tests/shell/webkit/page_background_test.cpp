#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/asset_provider.h"
#include "config/asset_table.h"
#include "shell/webkit/webkit_shell.h"

namespace korvelin::shell {
namespace {

// The colour the window shows before the page paints is the page's own
// background; a page restyled without the shell would flash at every start.
TEST(PageBackground, ShellShowsTheColourThePageDeclares) {
  auto css = AssetProvider(embedded_asset_table()).get_asset("/styles/app.css");
  ASSERT_TRUE(css);
  char declaration[32];
  std::snprintf(declaration, sizeof declaration, "--bg: #%06x;", static_cast<unsigned>(kPageBackgroundRgb));
  EXPECT_NE(std::string(css->begin(), css->end()).find(declaration), std::string::npos)
      << "frontend/styles/app.css no longer declares " << declaration;
  EXPECT_EQ(WebKitShellOptions{}.background_rgb, kPageBackgroundRgb);
}

}  // namespace
}  // namespace korvelin::shell
