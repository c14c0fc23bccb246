#pragma once

// The updater component's host in the running launcher: the "updater"
// settings of the context, the launcher's version, the prefix of its own
// executable, the installer run from a private folder (removed when it ends;
// after an install from the window this executable starts again) and a real
// exit.

#include "api/net/http_client.h"
#include "core/json.h"
#include "updater/https_updater.h"

namespace korvelin {

UpdaterHost launcher_updater_host(OrderedJson settings, HttpWiring wiring);

}  // namespace korvelin
