#pragma once

// The body of the `download_content` command: checks the request, takes the
// download slot, announces "preparing", renews the session and races the
// pipeline against the download's cancel signal; it reports how the
// download ended on "download-progress" and always frees the slot.
//
// Lock order: the slot's mutex only to claim and to free the slot; the
// sign-in mutex and ".korvelin-auth.lock" for the renewal, released again
// before the pipeline takes its own locks.

#include <stop_token>

#include "api/downloads/artifact_transfer.h"
#include "api/downloads/download_history.h"
#include "api/downloads/download_input.h"
#include "core/error.h"

namespace korvelin {

struct ApiState;

inline constexpr std::string_view kDownloadPasswordChangeMessage = "Set a new password before downloading content.";

// The record of the installed file, or the error to answer. `stop` is the
// command task's own token: once it is requested the download is abandoned,
// the slot freed and no closing event sent.
Result<DownloadRecord> download_content(ApiState& state, const DownloadInput& input, std::stop_token stop = {},
                                        const TransferClocks& clocks = {});

}  // namespace korvelin
