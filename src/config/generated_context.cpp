#include "config/generated_context.h"

namespace korvelin {

TextResult<GeneratedContext> build_generated_context(const AssetTable& table) {
  AppConfig config = KORVELIN_TRY(build_app_config());
  AssetProvider assets(table);
  PackageInfo package = KORVELIN_TRY(build_package_info());
  auto permissions = CommandAuthority::create(compiled_permission_tables());
  if (!permissions) return std::unexpected("permission tables: " + permissions.error());
  std::span<const uint8_t> icon = embedded_default_icon();
  RgbaImage default_icon{kIconSide, kIconSide, std::vector<uint8_t>(icon.begin(), icon.end())};
  return GeneratedContext{std::move(config), std::move(package), assets, std::move(default_icon),
                          std::move(*permissions)};
}

}  // namespace korvelin
