#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/asset_provider.h"
#include "config/asset_table.h"
#include "config/permission_tables.h"
#include "core/error.h"
#include "core/rgba_image.h"

namespace korvelin {

// Everything compiled into the launcher that the shell takes at start-up:
// the window to create, the policy of served pages, the updater settings,
// the assets and the icon. Built once and moved whole into the shell.
struct GeneratedContext {
  AppConfig config;
  PackageInfo package_info;
  AssetProvider assets;
  std::optional<RgbaImage> default_window_icon;
  // The manifest table and the access tables, as the shell's authority record.
  CommandAuthority permissions;
};

// Builds the context over the given asset tables (normally
// embedded_asset_table()). Fails only when a compiled-in text does not parse;
// the error is the text for the fatal start-up message.
TextResult<GeneratedContext> build_generated_context(const AssetTable& table);

}  // namespace korvelin
