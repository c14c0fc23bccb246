#include "sim/demo_content.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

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
  bool large = false;                 // offered in English only, never raised
};

// The hand-made packages; with `large_bytes`, one more of that size.
std::vector<Package> demo_packages(uint64_t large_bytes) {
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
  if (large_bytes > 0) {
    Package p;
    p.id = uuid(0xc47a1000, n);
    p.code = "eu-alps-atlas";
    p.region = "eu-alps";
    p.version = p.lane_version = "2026.1.0";
    p.plan = "standard";
    p.size = large_bytes;
    p.large = true;
    p.titles = {"Alpine Arc: Complete Atlas", "Альпы: Полный атлас", "阿尔卑斯山：完整地图集"};
    out.push_back(std::move(p));
  }
  return out;
}

// "a.b.c" with its last number raised by `steps`.
std::string raised(const std::string& version, unsigned steps) {
  const std::size_t dot = version.rfind('.');
  const std::size_t last = std::strtoul(version.c_str() + dot + 1, nullptr, 10);
  return version.substr(0, dot + 1) + std::to_string(last + steps);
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

// One waypoint, with a comma before it unless it is the first.
int waypoint(char (&point)[96], std::size_t i) {
  return std::snprintf(point, sizeof point, "%s{\"id\":%zu,\"lat\":%.5f,\"lon\":%.5f,\"ele\":%zu}", i == 0 ? "" : ",",
                       i, -60.0 + static_cast<double>((i * 7919) % 120000) / 1000.0,
                       -180.0 + static_cast<double>((i * 104729) % 360000) / 1000.0, (i * 31) % 4800);
}

std::string artifact_head(const Package& p, const std::string& locale, const std::string& version) {
  return "{\"package\":\"" + p.code + "\",\"contentLocale\":\"" + locale + "\",\"version\":\"" + version +
         "\",\"waypoints\":[";
}

// The waypoints of a package in a locale as JSON, exactly `size` bytes long
// (padded with spaces after the last waypoint).
std::string demo_artifact(const Package& p, const std::string& locale, const std::string& version) {
  std::string out = artifact_head(p, locale, version);
  const std::size_t size = static_cast<std::size_t>(p.size);
  out.reserve(size);
  for (std::size_t i = 0;; ++i) {
    char point[96];
    const int n = waypoint(point, i);
    if (out.size() + static_cast<std::size_t>(n) + 2 > size) break;
    out.append(point, static_cast<std::size_t>(n));
  }
  out += "]}";
  if (out.size() < size) out.append(size - out.size(), ' ');
  return out;
}

// The bytes of the large package from any offset, the same every time: the
// head with the first waypoint, one block of waypoints repeated, "]}" and
// spaces up to its size. It is never held whole.
class LargeArtifact {
 public:
  LargeArtifact(const Package& p, const std::string& locale, const std::string& version)
      : head_(artifact_head(p, locale, version)), size_(p.size) {
    char point[96];
    head_.append(point, static_cast<std::size_t>(waypoint(point, 0)));
    for (std::size_t i = 1; block_.size() < 64 * 1024; ++i) block_.append(point, static_cast<std::size_t>(waypoint(point, i)));
    const uint64_t room = size_ > head_.size() + 2 ? size_ - head_.size() - 2 : 0;
    body_end_ = head_.size() + room / block_.size() * block_.size();
  }

  std::string operator()(uint64_t offset, std::size_t length) const {
    static constexpr std::string_view kTail = "]}";
    const uint64_t end = std::min<uint64_t>(offset + length, size_);
    std::string out;
    out.reserve(static_cast<std::size_t>(end > offset ? end - offset : 0));
    for (uint64_t at = offset; at < end;) {
      const std::size_t before = out.size();
      if (at < head_.size()) {
        out.append(head_, static_cast<std::size_t>(at), static_cast<std::size_t>(std::min<uint64_t>(end, head_.size()) - at));
      } else if (at < body_end_) {
        const std::size_t in_block = static_cast<std::size_t>((at - head_.size()) % block_.size());
        out.append(block_, in_block, static_cast<std::size_t>(std::min<uint64_t>(end - at, block_.size() - in_block)));
      } else if (at < body_end_ + kTail.size()) {
        const std::size_t in_tail = static_cast<std::size_t>(at - body_end_);
        out.append(kTail.substr(in_tail, static_cast<std::size_t>(std::min<uint64_t>(end - at, kTail.size() - in_tail))));
      } else {
        out.append(static_cast<std::size_t>(end - at), ' ');
      }
      at += out.size() - before;
    }
    return out;
  }

 private:
  std::string head_;
  std::string block_;
  uint64_t size_;
  uint64_t body_end_ = 0;
};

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

namespace {

constexpr std::array<const char*, 3> kSummaries = {
    "Waypoints, distances and elevation for every marked route, checked this season.",
    "Точки маршрута, расстояния и высоты для каждой размеченной тропы, проверено в этом сезоне.",
    "每条标记路线的航点、距离和海拔，本季已核实。"};

// The manifest of one locale for `deployment`, every version raised by
// `raise` (the large package aside); its releases' presentations and, with
// downloads, their artifacts go into the models.
void install_locale(ContentModel& model, const DemoContentOptions& options, const std::vector<Package>& packages,
                    std::size_t l, const Content& deployment, unsigned raise) {
  const std::string locale = kLocales[l];
  Json releases = Json::array();
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const Package& p = packages[i];
    if (p.large && locale != "en") continue;
    const unsigned steps = p.large ? 0 : raise;
    const std::string version = raised(p.lane_version, steps);
    const std::string release_id = uuid(0x7e1e0000 + (steps << 4) + static_cast<unsigned>(l), i);
    // A release made by an earlier deployment is served as it was.
    std::optional<std::string> digest;
    if (options.downloads != nullptr) {
      if (auto known = options.downloads->package(release_id)) digest = known->sha256;
    }
    if (!digest && options.downloads != nullptr) {
      digest = p.large ? options.downloads->add_made_package(p.code, version, p.size, LargeArtifact(p, locale, version),
                                                             release_id).sha256
                       : options.downloads->add_package(p.code, version, demo_artifact(p, locale, version), release_id).sha256;
    }
    if (!digest) digest = sha256_hex(p.code + locale + version);
    releases.push_back({{"releaseId", release_id},
                        {"packageCode", p.code},
                        {"routePath", locale + "/" + p.region + "/" + p.code + ".json"},
                        {"version", version},
                        {"sha256", std::move(*digest)},
                        {"sizeBytes", p.size}});
    model.set_presentation(release_id, locale,
                           {{"releaseId", release_id},
                            {"contentLocale", locale},
                            {"title", p.titles[l]},
                            {"summary", kSummaries[l]},
                            {"version", version}});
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

}  // namespace

void install_demo_content(ContentModel& model, const DemoContentOptions& options) {
  const std::vector<Package> packages = demo_packages(options.large_package_bytes);
  std::vector<Json> items;
  for (const auto& p : packages) items.push_back(catalog_entry(p));
  if (options.catalog_items > 0) {
    items.resize(std::min(items.size(), options.catalog_items));
    for (Json& item : generated_catalog(options.catalog_items - items.size())) items.push_back(std::move(item));
  }
  model.set_catalog(std::move(items));
  for (std::size_t l = 0; l < kLocales.size(); ++l) {
    Content deployment{"premium", kLocales[l], uuid(0xde910000 + static_cast<unsigned>(l), 42), 42};
    for (const auto& given : options.deployments) {
      if (given.content_locale == kLocales[l]) deployment = given;
    }
    install_locale(model, options, packages, l, deployment, 0);
  }
  model.set_maintenance(options.maintenance_message.has_value(), options.maintenance_message);
}

void deploy_demo_content(ContentModel& model, const DemoContentOptions& options, const Content& deployment,
                         unsigned raise) {
  for (std::size_t l = 0; l < kLocales.size(); ++l) {
    if (deployment.content_locale != kLocales[l]) continue;
    install_locale(model, options, demo_packages(options.large_package_bytes), l, deployment, raise);
  }
}

}  // namespace korvelin::testing
