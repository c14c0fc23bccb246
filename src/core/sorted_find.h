#pragma once

#include <algorithm>
#include <span>
#include <string_view>

namespace korvelin {

// The entry whose key (`key_of(entry)`) is exactly `key` in entries sorted by
// that key in byte order, or null.
template <typename Entry, typename KeyOf>
const Entry* find_sorted(std::span<const Entry> entries, std::string_view key, KeyOf key_of) {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [&](const Entry& e, std::string_view k) { return key_of(e) < k; });
  if (it == entries.end() || key_of(*it) != key) return nullptr;
  return &*it;
}

}  // namespace korvelin
