#pragma once

// The operations that move the self-updater through its states: check,
// download and install. The update commands adapt them; the update on exit
// calls `check_for_updates` and `install_downloaded_update` directly. Every
// failure of the updater component is replaced by a fixed sentence; the
// component's own text is dropped, never shown or logged.

#include <stop_token>

#include "core/error.h"
#include "updater/update_state.h"
#include "updater/updater.h"
#include "updater/updater_app.h"

namespace korvelin {

// "up_to_date" or "available", or update_busy (nothing changed) or
// update_failed. Forgets an earlier release and package when it starts. A
// check abandoned through `stop` leaves the status as it was.
Result<UpdateStatus> check_for_updates(const UpdaterApp& app, UpdateState& state, std::stop_token stop = {});

// Downloads and verifies the release of an "available" status: "ready", or
// update_busy, update_not_available (nothing changed) or update_failed (the
// release is dropped). One "downloading" event before the request and one per
// received chunk.
Result<UpdateStatus> download_update(const UpdaterApp& app, UpdateState& state, std::stop_token stop = {});

// Installs the verified package of a "ready" status (or of a "failed" one
// that still holds both). Once its release is in place, the process ends
// inside the call. An install that fails (the installer cannot be started,
// fails or is killed, the install cannot be written) leaves the install as it
// was and "failed" with the release and package kept, so the install can be
// tried again. `after` says whether the installed launcher starts again once
// this process has ended.
Result<UpdateStatus> install_downloaded_update(const UpdaterApp& app, UpdateState& state, AfterInstall after);

}  // namespace korvelin
