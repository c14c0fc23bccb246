#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "config/asset_table.h"

namespace korvelin {

// The shell's way into the asset table. Read-only and safe to use from
// several threads at once; nothing decompressed is kept between calls.
class AssetProvider {
 public:
  explicit AssetProvider(const AssetTable& table) : table_(table) {}

  // Nothing to prepare; the tables are static.
  void setup() {}

  // The decompressed bytes of the file at `path`, or nothing when the path is
  // not in the table or its stream does not decompress.
  std::optional<std::vector<uint8_t>> get_asset(std::string_view path) const;

  // Every (path, compressed bytes) pair in table order.
  std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const;

  // The global hashes, then the page's own hashes when it has any.
  std::vector<CspHash> page_csp_hashes(std::string_view page) const;

 private:
  AssetTable table_;
};

// Decompresses one whole Brotli stream; nothing when it is damaged or ends early.
std::optional<std::vector<uint8_t>> brotli_decompress(std::span<const uint8_t> stream);

}  // namespace korvelin
