/*
 * Pins the values the launcher is built with: window, security policies, updater settings, package
 * data, icon and assets. The configuration tests build a fresh AppConfig and compare its fields
 * with literals, so an intended change to the configuration has to be made here too. The version
 * and URL tests cover the strict parsers, which other tests here use to check the built-in version
 * and the production origin.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

#include "config/app_config.h"
#include "config/generated_context.h"

namespace korvelin {
namespace {

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock writes three bytes for every four characters and counts padding as zero bytes,
  // so the padding has to be taken off again. For "QQ==" it returns 3, and removing 2 leaves the
  // single byte "A". A buffer as long as the text is therefore always large enough.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // A negative result means malformed base64; the empty string returned then fails the caller's
  // checks on the content.
  if (n < 0) return {};
  size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

TEST(AppConfig, IdentityAndTheOneWindow) {
  auto config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->product_name, "Korvelin Launcher");
  EXPECT_EQ(config->main_binary_name, "korvelin-launcher");
  // The expected version comes from the build definition, so a new release needs no edit here.
  EXPECT_EQ(config->version, KORVELIN_BUILD_VERSION);
  EXPECT_EQ(config->identifier, "com.korvelin.launcher");
  EXPECT_EQ(config->bundle_icons, std::vector<std::string>{"icons/icon.ico"});

  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig& window = config->windows.front();
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Korvelin Launcher");
  EXPECT_EQ(window.inner_size, (LogicalSize{1300.0, 850.0}));
  EXPECT_EQ(window.min_inner_size, (LogicalSize{920.0, 620.0}));
  EXPECT_FALSE(window.max_inner_size);
  EXPECT_TRUE(window.center);
  EXPECT_FALSE(window.decorations);
  EXPECT_TRUE(window.shadow && window.create && window.visible && window.focus && window.resizable &&
              window.maximizable && window.minimizable && window.closable && window.drag_drop_enabled);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.transparent || window.always_on_top ||
               window.zoom_hotkeys_enabled || window.incognito || window.use_https_scheme);
}

TEST(AppConfig, PoliciesAllowNoNetworkOriginForThePages) {
  auto config = build_app_config();
  ASSERT_TRUE(config);
  const std::string& csp = config->security.csp;
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; form-action 'none'; "
            "frame-src 'none'");
  EXPECT_EQ(csp.size(), 206u);
  const std::string& dev = config->security.dev_csp;
  // The development policy is the 206-character one with two directives widened. script-src gains
  // 30 characters for 'unsafe-inline' and 'unsafe-eval', and connect-src gains 27 for 'self' and
  // the local websocket: 206 + 30 + 27 = 263.
  EXPECT_EQ(dev.size(), 263u);
  EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline' 'unsafe-eval';"), std::string::npos);
  EXPECT_NE(dev.find("connect-src 'self' ipc: http://ipc.localhost ws://localhost:3000;"), std::string::npos);
  EXPECT_EQ(config->build.dev_url, (ParsedUrl{"http", "localhost", 3000, "/"}));
}

TEST(AppConfig, UpdaterSettingsHoldExactlyThreeKeys) {
  auto config = build_app_config();
  ASSERT_TRUE(config);
  ASSERT_EQ(config->plugins.size(), 1u);
  const OrderedJson& updater = config->plugins.at("updater");
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so the comparison below fixes their order as well as
  // their names.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));

  ASSERT_TRUE(updater["endpoints"].is_array());
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  // The double-brace placeholders stay in the configuration as literal text; they are not filled
  // in when it is built.
  EXPECT_EQ(updater["endpoints"][0].get<std::string>(),
            std::string(production_api_origin()) +
                "/v2/distribution/launcher/update/stable/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(updater["windows"], (OrderedJson{{"installMode", "quiet"}}));

  // The key is the base64 of a two-line Minisign public-key file.
  const std::string pubkey = updater["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string key_line = file.substr(newline + 1);
  EXPECT_TRUE(key_line.starts_with("RW")) << key_line;
  EXPECT_EQ(key_line.size(), 57u);  // 56 characters and the final line feed
}

TEST(AppConfig, ProductionOriginIsHttpsHostOnly) {
  auto origin = parse_url(production_api_origin());
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->scheme, "https");
  EXPECT_FALSE(origin->port);
  EXPECT_EQ(origin->path, "/");
  // The parsed path is "/" whether or not the text ends in a slash, so the raw text is checked as
  // well. The updater endpoint appends "/v2/..." to this origin, and a trailing slash would double
  // it.
  EXPECT_FALSE(production_api_origin().ends_with("/"));
}

TEST(AppConfig, PackageVersionIsParsed) {
  auto package = build_package_info();
  ASSERT_TRUE(package) << package.error();
  EXPECT_EQ(package->name, "Korvelin Launcher");
  EXPECT_EQ(package->version, parse_semver(KORVELIN_BUILD_VERSION));
  EXPECT_EQ(package->authors, "Korvelin");
  EXPECT_EQ(package->description, "Korvelin protected content launcher");
  EXPECT_EQ(package->crate_name, "korvelin-launcher");
}

TEST(SemVerText, StrictForm) {
  // The first hyphen starts the pre-release part and the plus sign starts the build part; both are
  // stored without their separators.
  EXPECT_EQ(parse_semver("10.20.30-rc.1+build.5"), (SemVer{10, 20, 30, "rc.1", "build.5"}));
  EXPECT_EQ(parse_semver("1.0.0-0A.is.legal"), (SemVer{1, 0, 0, "0A.is.legal", ""}));
  // Leading zeros are refused in the three numbers and in an all-digit pre-release part such as
  // "01", while "0A" above passes because it contains a letter. The last entry has twenty digits,
  // more than 64 bits can hold.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-01",
                          "1.2.3+", "1.2.3-a..b", "1.2.x", "-1.2.3", "1.2.3-a_b", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

TEST(UrlText, AbsoluteAddressesOnly) {
  // An absent path is stored as "/", while an absent port stays empty instead of becoming the
  // scheme's default.
  EXPECT_EQ(parse_url("https://h.example"), (ParsedUrl{"https", "h.example", std::nullopt, "/"}));
  EXPECT_EQ(parse_url("ws://localhost:3000/a/b"), (ParsedUrl{"ws", "localhost", 3000, "/a/b"}));
  // These cover a missing or unsupported scheme, an empty host, user info, a port that is empty,
  // above 65535 or not numeric, a query, a fragment, and an underscore in the host.
  for (const char* bad : {"localhost:3000", "ftp://h/", "http://", "http://u@h/", "http://h:/", "http://h:99999/",
                          "http://h:1x/", "http://h/?q", "http://h/#f", "http://h_h/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(GeneratedContext, CarriesConfigurationAssetsAndIcon) {
  auto first = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->default_window_icon);
  EXPECT_EQ(first->default_window_icon->width, 16u);
  EXPECT_EQ(first->default_window_icon->height, 16u);
  // Four bytes per pixel: 16 x 16 x 4 = 1024.
  EXPECT_EQ(first->default_window_icon->rgba.size(), 1024u);
  EXPECT_TRUE(first->assets.get_asset("/index.html"));

  // Built again (as the helper mode does) it holds the same values.
  auto second = build_generated_context(embedded_asset_table());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->config.security.csp, first->config.security.csp);
  EXPECT_EQ(second->config.plugins, first->config.plugins);
  EXPECT_EQ(second->package_info.version, first->package_info.version);
  EXPECT_EQ(second->default_window_icon->rgba, first->default_window_icon->rgba);
  EXPECT_EQ(second->assets.list_assets().size(), first->assets.list_assets().size());
}

}  // namespace
}  // namespace korvelin
