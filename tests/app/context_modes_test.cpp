// The generated application context as both process modes build it: the same
// value but for the window list, and a failed build reported with the site
// of its own mode.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/startup.h"
#include "shell/shell.h"
#include "support/scoped_env.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace korvelin {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::ScopedEnv;

// A shell that keeps the context it is made with and then fails to build,
// which ends either mode right there.
struct Captured {
  // Empty until a mode asks for its shell, so a run that stops earlier leaves it empty.
  std::optional<GeneratedContext> context;

  // The factory returned here keeps a pointer to this object, so the object has to stay in place
  // for as long as the options or a copy of them are used.
  StartupOptions options() {
    StartupOptions options;
    options.make_shell = [this](GeneratedContext context, ProcessMode) -> std::unique_ptr<shell::Shell> {
      this->context = std::move(context);
      // Building fails at once, so neither mode goes on to a running loop; the error text is the
      // mark the normal run is checked for.
      struct Refusing : shell::Shell {
        TextResult<std::unique_ptr<shell::ShellApp>> build(shell::ShellSetup) override {
          return std::unexpected(std::string("captured"));
        }
      };
      return std::make_unique<Refusing>();
    };
    return options;
  }
};

// Returns void because the ASSERT macros leave a function with a plain return. A failed ASSERT in
// here therefore ends this comparison, not the test that called it.
void expect_same_context_but_windows(const GeneratedContext& a, const GeneratedContext& b) {
  EXPECT_EQ(a.config.product_name, b.config.product_name);
  EXPECT_EQ(a.config.main_binary_name, b.config.main_binary_name);
  EXPECT_EQ(a.config.version, b.config.version);
  EXPECT_EQ(a.config.identifier, b.config.identifier);
  EXPECT_EQ(a.config.security.csp, b.config.security.csp);
  EXPECT_EQ(a.config.security.dev_csp, b.config.security.dev_csp);
  EXPECT_EQ(a.config.build.dev_url, b.config.build.dev_url);
  EXPECT_EQ(a.config.build.frontend_dist, b.config.build.frontend_dist);
  EXPECT_EQ(a.config.bundle_icons, b.config.bundle_icons);
  EXPECT_EQ(a.config.plugins, b.config.plugins);
  EXPECT_EQ(a.package_info.name, b.package_info.name);
  EXPECT_EQ(a.package_info.version, b.package_info.version);
  EXPECT_EQ(a.package_info.authors, b.package_info.authors);
  EXPECT_EQ(a.package_info.description, b.package_info.description);
  EXPECT_EQ(a.package_info.crate_name, b.package_info.crate_name);
  EXPECT_EQ(a.default_window_icon, b.default_window_icon);
  const auto a_assets = a.assets.list_assets();
  const auto b_assets = b.assets.list_assets();
  ASSERT_EQ(a_assets.size(), b_assets.size());
  for (std::size_t i = 0; i < a_assets.size(); ++i) {  // the same compiled-in streams
    EXPECT_EQ(a_assets[i].first, b_assets[i].first);
    // data() gives an address, so this asks for the same memory: a copy with equal bytes would
    // fail.
    EXPECT_EQ(a_assets[i].second.data(), b_assets[i].second.data());
    EXPECT_EQ(a_assets[i].second.size(), b_assets[i].second.size());
  }
  EXPECT_EQ(a.assets.page_csp_hashes("/index.html"), b.assets.page_csp_hashes("/index.html"));
  // The same compiled-in tables behind both authority records.
  EXPECT_EQ(a.permissions.tables().manifests.data(), b.permissions.tables().manifests.data());
  EXPECT_EQ(a.permissions.tables().allowed.data(), b.permissions.tables().allowed.data());
  // The count is written out, so a table that gains or loses a key fails here until both numbers
  // are changed.
  EXPECT_EQ(a.permissions.tables().allowed.size(), 97u);
  EXPECT_EQ(b.permissions.tables().allowed.size(), 97u);
  ASSERT_NE(a.permissions.allowed("plugin:window|close"), nullptr);
  ASSERT_NE(b.permissions.allowed("plugin:window|close"), nullptr);
  EXPECT_EQ(a.permissions.check_own_commands(), b.permissions.check_own_commands());
}

TEST(ContextModes, BothModesBuildTheSameContextButTheHelperHasNoWindow) {
  // Locals are destroyed in reverse order, so the folder outlives the variable that points to it.
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path());
  // Unset, because a value from the surrounding environment could be refused and end the normal
  // run before a context reaches the factory.
  ScopedEnv zel(kZelRootVariable, std::nullopt);

  Captured normal;
  auto normal_run = run_normal_mode(normal.options());
  ASSERT_FALSE(normal_run);
  EXPECT_THAT(normal_run.error().text, HasSubstr("captured"));
  Captured helper;
  auto helper_run = run_helper_mode(helper.options(), "1:0.2.0");
  ASSERT_FALSE(helper_run);
  // Both runs fail by design, so failure alone does not show that the factory was reached; the
  // filled optionals do, and they are dereferenced below.
  ASSERT_TRUE(normal.context && helper.context);

  ASSERT_EQ(normal.context->config.windows.size(), 1u);
  EXPECT_EQ(normal.context->config.windows[0].label, "main");
  EXPECT_EQ(normal.context->config.windows[0].url, "index.html");
  EXPECT_TRUE(helper.context->config.windows.empty());
  expect_same_context_but_windows(*normal.context, *helper.context);
}

TEST(ContextModes, AFailedBuildNamesItsModesSiteAndEndsWith101) {
  testing::TempDir home;
  ScopedEnv home_env("HOME", home.path());
  ScopedEnv zel(kZelRootVariable, std::nullopt);
  // Its factory stays in the options while the context builder is replaced, so a context turning
  // up in it would mean that a shell was asked for after the failure.
  Captured never;
  StartupOptions options = never.options();
  options.build_context = []() -> TextResult<GeneratedContext> {
    return std::unexpected(std::string("version text does not parse"));
  };

  std::string normal_report;
  std::string helper_report;
  {
    testing::StderrCapture capture;
    auto normal = run_normal_mode(options);
    ASSERT_FALSE(normal);
    EXPECT_EQ(normal.error().exit_code, kContextFailureExitCode);
    // The returned text is general; the cause goes to standard error, which is why both are
    // checked.
    EXPECT_EQ(normal.error().text, "the generated application context failed during its creation");
    normal_report = capture.text();
  }
  {
    testing::StderrCapture capture;
    auto helper = run_helper_mode(options, "1:0.2.0");
    ASSERT_FALSE(helper);
    EXPECT_EQ(helper.error().exit_code, kContextFailureExitCode);
    helper_report = capture.text();
  }
  EXPECT_FALSE(never.context);
  const char* report = "application context failed at src/app/startup\\.cpp:[0-9]+: version text does not parse\n";
  // MatchesRegex has to cover the whole text: the leading .* takes in what comes before the
  // report, and nothing may follow its newline.
  EXPECT_THAT(normal_report, MatchesRegex(std::string(".*") + report));
  EXPECT_THAT(helper_report, MatchesRegex(std::string(".*") + report));
  EXPECT_NE(normal_report, helper_report);  // each mode's own site
}

}  // namespace
}  // namespace korvelin
