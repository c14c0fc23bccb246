#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvelin {

// One file of the embedded front end: its path ("/index.html") and its bytes
// as one Brotli stream. Entries with equal content point at the same stream.
struct AssetEntry {
  std::string_view path;
  std::span<const uint8_t> stream;
};

enum class CspHashKind { script, style };

// A quoted policy source such as 'sha256-...='.
struct CspHash {
  CspHashKind kind;
  std::string_view source;

  bool operator==(const CspHash&) const = default;
};

// The hashes of the inline scripts of one page.
struct PageHashes {
  std::string_view page;
  std::span<const CspHash> hashes;
};

// The static tables generated from the front end when the launcher is built.
// `assets` and `pages` are sorted by path in byte order, which the lookups
// rely on.
struct AssetTable {
  std::span<const AssetEntry> assets;
  std::span<const CspHash> global_hashes;  // one per script file, for every page
  std::span<const PageHashes> pages;
};

// The tables compiled into this program.
const AssetTable& embedded_asset_table();

// The default window icon: 16 x 16 pixels, RGBA, rows from the top.
inline constexpr int kIconSide = 16;
inline constexpr size_t kIconBytes = kIconSide * kIconSide * 4;
std::span<const uint8_t> embedded_default_icon();

}  // namespace korvelin
