#pragma once

// The updater component's host in the running launcher: the "updater"
// settings of the context, the launcher's version, the prefix of its own
// executable, the installer's release staged beside that prefix and switched
// in (platform/staged_install.h; after an install from the window the
// installed launcher starts again) and a real exit.

#include "api/net/http_client.h"
#include "core/json.h"
#include "updater/https_updater.h"

namespace korvelin {

UpdaterHost launcher_updater_host(OrderedJson settings, HttpWiring wiring);

// What updates that were cut off left: old installer folders in the user's
// temporary folder, and the staging and old folders beside this launcher's
// install. Each start of the launcher, in either mode, runs it first.
void sweep_update_leftovers();

}  // namespace korvelin
