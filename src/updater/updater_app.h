#pragma once

// What the self-updater uses of the running application, and nothing more:
// the updater component, the page's events and the end of the process. The
// place that holds the application builds one (update_exit/shell_updater_app.h
// does it from the shell's handle); a test builds one from plain functions,
// with no shell at all.

#include <functional>
#include <memory>

#include "core/event_sink.h"
#include "updater/updater.h"

namespace korvelin {

struct UpdaterApp {
  // The application's updater component; null when it has none.
  std::shared_ptr<UpdaterComponent> component{};
  // Sends an event to the page; empty drops it.
  EventSink emit{};
  // Asks the application to end with the code; empty does nothing.
  std::function<void(int code)> exit{};
};

}  // namespace korvelin
