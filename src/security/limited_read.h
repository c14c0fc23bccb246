#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvelin {

// Size limits of the launcher's state files.
inline constexpr uint64_t kProtectedFileLimit = 64 * 1024;
inline constexpr uint64_t kJsonStateFileLimit = 16 * 1024 * 1024;

// Reads a local state file whole, at most `limit` bytes. Its folder must pass
// the folder rules and is prepared (created when missing) and held for the
// read. A link, a folder, a FIFO, a device or a file over the limit gives
// invalid_destination without being read; a missing or unreadable file (or
// one that grew past the limit while read) gives download_storage_unavailable.
Result<std::vector<uint8_t>> read_file_limited(std::string_view path, uint64_t limit);

}  // namespace korvelin
