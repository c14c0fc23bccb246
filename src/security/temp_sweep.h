#pragma once

// Sweeping the leftover temporaries of the atomic writer
// (".korvelin-<name>-<16 hex digits>.part") from the launcher's own folders.
// Where each sweep happens:
//   - before every download, under ".korvelin-download.lock": the
//     destination's "waypoints.json" temporaries;
//   - at every history append, under ".korvelin-history.lock": the
//     "history.json" temporaries;
//   - the first time in a run the sign-in lock is taken: the
//     "launcher-session.dpapi" temporaries (every writer of that file holds it);
//   - before the first atomic write of a run into a folder: the temporaries of
//     every name that have gone untouched past platform::kStaleTemporaryAge
//     (the lane file and the device key have no lock of their own).

#include <span>
#include <string_view>

#include "platform/temp_sweep.h"
#include "security/prepared_folder.h"

namespace korvelin {

enum class SweepWhen {
  every_call,
  first_in_run,  // once per run for the folder, rule and names
};

// Removes the leftover temporaries of the atomic writer for `target_names`
// in the prepared folder by `rule` (lock_held only while holding the lock
// every writer of those names there takes). Regular files only; a link or
// any other name is never touched. Cannot fail.
void sweep_atomic_temporaries(const PreparedFolder& folder, std::span<const std::string_view> target_names,
                              platform::SweepRule rule, SweepWhen when = SweepWhen::every_call);

}  // namespace korvelin
