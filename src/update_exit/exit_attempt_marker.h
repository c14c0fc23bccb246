#pragma once

// The once-per-version record of update-on-exit attempts: one small file
// holding, as one JSON string, the last release version that a closing
// launcher tried to install. It is never removed; a newly tried version
// replaces the one before.

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

inline constexpr std::string_view kExitAttemptFileName = "auto-update-exit-attempt.json";

enum class ExitAttempt {
  first_try,      // not recorded before; recorded now, the caller makes its attempt
  already_tried,  // the file records exactly this version; nothing written
};

// The application's local data folder: the local application-data folder
// joined with the application identifier.
TextResult<std::string> exit_attempt_folder();

// Records `version` in `folder`/auto-update-exit-attempt.json under an
// exclusive lock taken without waiting. Any failure answers its
// description: a held lock, a file that is not exactly one JSON string
// (surrounding JSON white space allowed; empty counts as no version), or a
// failing step of the rewrite. An undecodable file is left as it is.
TextResult<ExitAttempt> record_update_exit_attempt(const std::string& folder, std::string_view version);

// The same in the application's local data folder.
TextResult<ExitAttempt> record_update_exit_attempt(std::string_view version);

}  // namespace korvelin
