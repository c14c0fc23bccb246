// The simulator's demo content shows every state of the catalog: a deployment
// made again raises the versions of its locale, so an installed package has an
// update; the large catalog leads with packages that download; the large
// package is offered in English only, at the size asked for.

#include "sim/demo_content.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/json.h"
#include "core/sha256.h"
#include "sim/auth_model.h"
#include "sim/content_routes.h"
#include "sim/download_routes.h"

namespace korvelin {
namespace {

struct DemoWorld {
  testing::AuthModel accounts;
  testing::DownloadModel downloads{accounts};
  testing::ContentModel content{{}};
};

TEST(DemoContent, ADeploymentMadeAgainRaisesEveryVersionOfItsLocaleWithArtifactsToServe) {
  DemoWorld world;
  const testing::DemoContentOptions options{.downloads = &world.downloads};
  testing::install_demo_content(world.content, options);
  const Json before = world.content.manifest("en");
  const Json russian = world.content.manifest("ru");

  const Content next{"premium", "en", "5e1f0c2a-7d3b-4c6e-9a8f-000000000201", 43};
  testing::deploy_demo_content(world.content, options, next, 1);
  const Json after = world.content.manifest("en");
  EXPECT_EQ(after["deploymentId"], next.deployment_id);
  EXPECT_EQ(after["generation"], 43);
  ASSERT_EQ(after["releases"].size(), before["releases"].size());
  for (std::size_t i = 0; i < after["releases"].size(); ++i) {
    const Json& old = before["releases"][i];
    const Json& now = after["releases"][i];
    const std::string version = old["version"];
    const std::size_t dot = version.rfind('.');
    EXPECT_EQ(now["version"], version.substr(0, dot + 1) + std::to_string(std::stoul(version.substr(dot + 1)) + 1));
    EXPECT_EQ(now["packageCode"], old["packageCode"]);
    EXPECT_NE(now["releaseId"], old["releaseId"]);
    auto served = world.downloads.package(now["releaseId"]);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->sha256, now["sha256"]);
  }
  EXPECT_EQ(world.content.manifest("ru"), russian);
}

TEST(DemoContent, TheLargeCatalogLeadsWithDownloadablePackagesAndTheLargePackageIsEnglishOnly) {
  DemoWorld world;
  testing::install_demo_content(world.content,
                                {.catalog_items = 500, .large_package_bytes = 3'000'000, .downloads = &world.downloads});
  const auto catalog = world.content.catalog();
  ASSERT_EQ(catalog.size(), 500u);
  const Json english = world.content.manifest("en");
  std::set<std::string> leading;
  for (std::size_t i = 0; i < english["releases"].size(); ++i) leading.insert(catalog[i]["packageCode"]);
  for (const Json& release : english["releases"]) EXPECT_TRUE(leading.contains(release["packageCode"])) << release;

  const auto large = [](const Json& manifest) {
    for (const Json& release : manifest["releases"]) {
      if (release["packageCode"] == "eu-alps-atlas") return release;
    }
    return Json(nullptr);
  };
  EXPECT_EQ(large(english)["sizeBytes"], 3'000'000);
  EXPECT_EQ(large(world.content.manifest("ru")), nullptr);
  EXPECT_EQ(large(world.content.manifest("zh-CN")), nullptr);

  // Made piece by piece as it is sent, it is the same waypoint JSON of its
  // size whatever the pieces, and the digest the manifest names.
  auto package = world.downloads.package(large(english)["releaseId"]);
  ASSERT_TRUE(package && package->make);
  EXPECT_TRUE(package->content.empty());
  const std::string whole = package->make(0, 3'000'000);
  ASSERT_EQ(whole.size(), 3'000'000u);
  std::string pieces;
  for (uint64_t at = 0; at < 3'000'000; at += 65'521) pieces += package->make(at, 65'521);
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(sha256_hex(whole), package->sha256);
  EXPECT_EQ(large(english)["sha256"], package->sha256);
  auto parsed = parse_json_strict(whole);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["package"], "eu-alps-atlas");
  EXPECT_GT((*parsed)["waypoints"].size(), 10'000u);
}

}  // namespace
}  // namespace korvelin
