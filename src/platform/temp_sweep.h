#pragma once

// Leftover temporary files. A process that stops between creating a
// temporary file and moving it into place (a crash, a kill) leaves the file
// behind for good. The launcher removes its own leftovers, and only at a
// moment when no writer can still be using them: while it holds the lock that
// every writer of those names in that folder takes, or once a temporary has
// gone untouched longer than any write takes.

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace korvelin::platform {

// One kind of temporary name: `prefix`, exactly `hex_digits` lowercase
// hexadecimal digits, then ".part".
struct TempNamePattern {
  std::string prefix;
  size_t hex_digits = 16;

  bool matches(std::string_view name) const;
};

// A temporary untouched for this long belongs to no running write. The
// writes that no lock guards are small state files (at most 16 MiB, written
// and flushed at once): seconds even on a slow disk, never an hour.
inline constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::hours(1);

enum class SweepRule {
  // The caller holds the lock every writer of these names in this folder
  // takes: none of their temporaries can be in use.
  lock_held,
  // No lock keeps writers out: only temporaries whose last change is at least
  // kStaleTemporaryAge old go.
  stale_only,
};

// Removes the regular files in `folder` whose names match a pattern, by the
// rule. Links, folders and every other name are left alone, and nothing is
// followed through a link. Answers how many were removed; failures are
// ignored (a leftover that cannot go now goes at a later sweep).
size_t sweep_temporaries(const UniqueFd& folder, std::span<const TempNamePattern> patterns, SweepRule rule);

// The same at most once per run for each folder (told apart by its path after
// all links), rule and set of patterns: for writers that sweep before their
// first write into a folder.
void sweep_temporaries_once(const UniqueFd& folder, std::span<const TempNamePattern> patterns, SweepRule rule);

}  // namespace korvelin::platform
