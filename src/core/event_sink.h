#pragma once

#include <functional>
#include <string>

namespace korvelin {

// Sends a named event with a JSON payload text to the front end. Cheap to
// call from any thread; an empty sink, or one whose application is gone,
// drops the event. Subsystem state holds one of these instead of the
// application itself, so that the state never keeps the application alive.
using EventSink = std::function<void(std::string event, std::string payload_json)>;

}  // namespace korvelin
