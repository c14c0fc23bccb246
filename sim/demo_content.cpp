#include "sim/demo_content.h"

#include <array>
#include <cstdio>

#include "core/sha256.h"
#include "sim/download_routes.h"

namespace korvelin::testing {
namespace {

// A region or a theme: its code and its name in each content locale.
struct Named {
  const char* code;
  const char* en;
  const char* ru;
  const char* zh;
};

constexpr auto kRegions = std::to_array<Named>({
    {"eu-north", "Northern Europe", "Северная Европа", "北欧"},
    {"eu-alps", "Alpine Arc", "Альпы", "阿尔卑斯山"},
    {"na-west", "Pacific Coast", "Тихоокеанское побережье", "太平洋海岸"},
    {"na-east", "Appalachian Trail", "Аппалачская тропа", "阿巴拉契亚小径"},
    {"sa-andes", "Andes Highlands", "Высокогорье Анд", "安第斯高原"},
    {"af-rift", "Great Rift Valley", "Великая рифтовая долина", "东非大裂谷"},
    {"as-himalaya", "Himalayan Passes", "Гималайские перевалы", "喜马拉雅山口"},
    {"oc-coast", "Tasman Coastline", "Побережье Тасмана", "塔斯曼海岸"},
});

constexpr auto kThemes = std::to_array<Named>({
    {"trails", "Hiking Trails", "Пешие маршруты", "徒步路线"},
    {"summits", "Summit Routes", "Маршруты к вершинам", "登顶路线"},
    {"water", "Water Sources", "Источники воды", "水源"},
    {"shelters", "Huts and Shelters", "Хижины и укрытия", "小屋与避难所"},
    {"scenic", "Scenic Viewpoints", "Смотровые площадки", "观景点"},
});

constexpr auto kLocales = std::to_array<const char*>({"en", "ru", "zh-CN"});
constexpr auto kPlans = std::to_array<const char*>({"standard", "standard", "premium"});

std::string uuid(unsigned kind, std::size_t n) {
  char text[48];
  std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012zx", kind, static_cast<std::size_t>(n & 0xFFFFFFFFFFFFull));
  return text;
}

struct Package {
  std::string id;
  std::string code;
  std::string region;
  std::string version;         // in the catalog
  std::string lane_version;    // in the manifests
  std::string plan;
  uint64_t size = 0;
  std::array<std::string, 3> titles;  // en, ru, zh-CN
};

std::vector<Package> demo_packages() {
  std::vector<Package> out;
  std::size_t n = 0;
  for (const auto& region : kRegions) {
    for (const auto& theme : kThemes) {
      if ((n * 7) % 5 == 4) {  // not every region has every theme
        ++n;
        continue;
      }
      Package p;
      p.id = uuid(0xc47a1000, n);
      p.code = std::string(region.code) + "-" + theme.code;
      p.region = region.code;
      p.version = "2026." + std::to_string(1 + n % 4) + "." + std::to_string(n % 7);
      p.lane_version = n % 6 == 0 ? "2026." + std::to_string(2 + n % 4) + ".0" : p.version;
      p.plan = kPlans[n % kPlans.size()];
      p.size = 180000 + (n * 7919) % 900000;
      p.titles = {std::string(region.en) + ": " + theme.en, std::string(region.ru) + ": " + theme.ru,
                  std::string(region.zh) + "：" + theme.zh};
      out.push_back(std::move(p));
      ++n;
    }
  }
  return out;
}

Json catalog_entry(const Package& p) {
  return {{"id", p.id},
          {"packageCode", p.code},
          {"accessKind", p.plan == "premium" ? "premium" : "included"},
          {"regionCode", p.region},
          {"version", p.version},
          {"requiredPlan", p.plan},
          {"publishedAt", "2026-0" + std::to_string(1 + p.size % 9) + "-1" + std::to_string(p.size % 9) + "T09:00:00Z"},
          {"catalogMetadata",
           {{"title", p.titles[0]}, {"titles", {{"en", p.titles[0]}, {"ru", p.titles[1]}, {"zh-CN", p.titles[2]}}}}},
          {"artifact", {{"sizeBytes", p.size}}}};
}

// The waypoints of a package in a locale as JSON, exactly `size` bytes long
// (padded with spaces after the last waypoint).
std::string demo_artifact(const Package& p, const std::string& locale) {
  std::string out = "{\"package\":\"" + p.code + "\",\"contentLocale\":\"" + locale + "\",\"version\":\"" +
                    p.lane_version + "\",\"waypoints\":[";
  const std::size_t size = static_cast<std::size_t>(p.size);
  out.reserve(size);
  for (std::size_t i = 0;; ++i) {
    char point[96];
    const int n = std::snprintf(point, sizeof point, "%s{\"id\":%zu,\"lat\":%.5f,\"lon\":%.5f,\"ele\":%zu}",
                                i == 0 ? "" : ",", i, -60.0 + static_cast<double>((i * 7919) % 120000) / 1000.0,
                                -180.0 + static_cast<double>((i * 104729) % 360000) / 1000.0, (i * 31) % 4800);
    if (out.size() + static_cast<std::size_t>(n) + 2 > size) break;
    out.append(point, static_cast<std::size_t>(n));
  }
  out += "]}";
  if (out.size() < size) out.append(size - out.size(), ' ');
  return out;
}

}  // namespace

std::vector<Json> generated_catalog(std::size_t count) {
  std::vector<Json> items;
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto& region = kRegions[i % kRegions.size()];
    const auto& theme = kThemes[(i / kRegions.size()) % kThemes.size()];
    Package p;
    p.id = uuid(0xb16ca700, i);
    p.code = std::string(region.code) + "-" + theme.code + "-" + std::to_string(i);
    p.region = region.code;
    p.version = "1." + std::to_string(i % 10) + "." + std::to_string(i % 97);
    p.plan = kPlans[i % kPlans.size()];
    p.size = 50000 + (i * 7919) % 900000;
    p.titles = {std::string(region.en) + ": " + theme.en + " #" + std::to_string(i),
                std::string(region.ru) + ": " + theme.ru + " №" + std::to_string(i),
                std::string(region.zh) + "：" + theme.zh + " " + std::to_string(i)};
    items.push_back(catalog_entry(p));
  }
  return items;
}

void install_demo_content(ContentModel& model, const DemoContentOptions& options) {
  const std::vector<Package> packages = demo_packages();
  if (options.catalog_items == 0) {
    std::vector<Json> items;
    for (const auto& p : packages) items.push_back(catalog_entry(p));
    model.set_catalog(std::move(items));
  } else {
    model.set_catalog(generated_catalog(options.catalog_items));
  }
  for (std::size_t l = 0; l < kLocales.size(); ++l) {
    const std::string locale = kLocales[l];
    Json releases = Json::array();
    for (std::size_t i = 0; i < packages.size(); ++i) {
      const Package& p = packages[i];
      const std::string release_id = uuid(0x7e1e0000 + static_cast<unsigned>(l), i);
      std::string digest =
          options.downloads != nullptr
              ? options.downloads->add_package(p.code, p.lane_version, demo_artifact(p, locale), release_id).sha256
              : sha256_hex(p.code + locale + p.lane_version);
      releases.push_back({{"releaseId", release_id},
                          {"packageCode", p.code},
                          {"routePath", locale + "/" + p.region + "/" + p.code + ".json"},
                          {"version", p.lane_version},
                          {"sha256", std::move(digest)},
                          {"sizeBytes", p.size}});
      const char* summaries[] = {"Waypoints, distances and elevation for every marked route, checked this season.",
                                 "Точки маршрута, расстояния и высоты для каждой размеченной тропы, проверено в этом сезоне.",
                                 "每条标记路线的航点、距离和海拔，本季已核实。"};
      model.set_presentation(release_id, locale,
                             {{"releaseId", release_id},
                              {"contentLocale", locale},
                              {"title", p.titles[l]},
                              {"summary", summaries[l]},
                              {"version", p.lane_version}});
    }
    Content deployment{"premium", locale, uuid(0xde910000 + static_cast<unsigned>(l), 42), 42};
    for (const auto& given : options.deployments) {
      if (given.content_locale == locale) deployment = given;
    }
    Json manifest = {{"target", deployment.target},
                     {"contentLocale", locale},
                     {"deploymentId", deployment.deployment_id},
                     {"generation", deployment.generation},
                     {"activatedAt", "2026-03-01T06:00:00Z"},
                     {"releases", releases}};
    if (options.downloads != nullptr) options.downloads->set_default_manifest(locale, manifest);
    model.set_manifest(locale, std::move(manifest));
  }
  model.set_maintenance(options.maintenance_message.has_value(), options.maintenance_message);
}

}  // namespace korvelin::testing
