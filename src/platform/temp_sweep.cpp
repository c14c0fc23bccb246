#include "platform/temp_sweep.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvelin::platform {

namespace {

constexpr std::string_view kTempSuffix = ".part";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// The names in the folder that match a pattern, read through the handle.
std::vector<std::string> matching_names(const UniqueFd& folder, std::span<const TempNamePattern> patterns) {
  std::vector<std::string> names = folder_entry_names(folder.get());
  std::erase_if(names, [&](const std::string& name) {
    return std::none_of(patterns.begin(), patterns.end(), [&](const TempNamePattern& p) { return p.matches(name); });
  });
  return names;
}

}  // namespace

bool TempNamePattern::matches(std::string_view name) const {
  if (name.size() != prefix.size() + hex_digits + kTempSuffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(kTempSuffix)) return false;
  for (char c : name.substr(prefix.size(), hex_digits)) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

size_t sweep_temporaries(const UniqueFd& folder, std::span<const TempNamePattern> patterns, SweepRule rule) {
  const auto now = std::chrono::system_clock::now();
  size_t removed = 0;
  for (const std::string& name : matching_names(folder, patterns)) {
    struct stat st{};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // A change time in the future (a clock set back) is not old.
    if (rule == SweepRule::stale_only && !(now - modified_at(st) >= kStaleTemporaryAge)) continue;
    // Removing a name never follows a link, and never removes a folder.
    if (::unlinkat(folder.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

void sweep_temporaries_once(const UniqueFd& folder, std::span<const TempNamePattern> patterns, SweepRule rule) {
  auto path = final_path(folder);
  if (!path) return;
  std::string key = std::move(*path);
  key += rule == SweepRule::lock_held ? "\n1" : "\n0";
  for (const TempNamePattern& pattern : patterns) key += "\n" + pattern.prefix + std::to_string(pattern.hex_digits);
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(std::move(key)).second) return;
  }
  sweep_temporaries(folder, patterns, rule);
}

}  // namespace korvelin::platform
