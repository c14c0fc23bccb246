#include "config/generated_context.h"

namespace korvelin {

TextResult<GeneratedContext> build_generated_context(const AssetTable& table) {
  auto config = build_app_config();
  if (!config) return std::unexpected(std::move(config.error()));
  AssetProvider assets(table);
  auto package = build_package_info();
  if (!package) return std::unexpected(std::move(package.error()));
  auto permissions = CommandAuthority::create(compiled_permission_tables());
  if (!permissions) return std::unexpected("permission tables: " + permissions.error());
  std::span<const uint8_t> icon = embedded_default_icon();
  RgbaImage default_icon{kIconSide, kIconSide, std::vector<uint8_t>(icon.begin(), icon.end())};
  return GeneratedContext{std::move(*config), std::move(*package), assets, std::move(default_icon),
                          std::move(*permissions)};
}

}  // namespace korvelin
