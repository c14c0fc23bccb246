#include "security/temp_sweep.h"

#include <vector>

#include "security/atomic_file.h"

namespace korvelin {

void sweep_atomic_temporaries(const PreparedFolder& folder, std::span<const std::string_view> target_names,
                              platform::SweepRule rule, SweepWhen when) {
  std::vector<platform::TempNamePattern> patterns;
  patterns.reserve(target_names.size());
  for (std::string_view name : target_names) patterns.push_back({temp_file_prefix(name), kTempRandomDigits});
  if (when == SweepWhen::first_in_run) {
    platform::sweep_temporaries_once(folder.handle(), patterns, rule);
  } else {
    platform::sweep_temporaries(folder.handle(), patterns, rule);
  }
}

}  // namespace korvelin
