#pragma once

// Why a connection to the server's event stream ended. The set is closed and
// the stream task's follow-up depends on the reason alone; the text is what
// the disconnect line of the log carries.

#include <string_view>

namespace korvelin {

enum class DisconnectReason {
  network,              // no answer, or reading the body failed (time limits included)
  auth_expired,         // 401
  auth_terminal,        // 403
  server,               // any other status outside 2xx
  content_type,         // a 2xx that is not text/event-stream
  closed,               // the body ended
  oversized_event,      // more than the event-size limit between two blank lines
  invalid_utf8,         // a line that is not UTF-8, comments included
  invalid_json,         // the data of a known event is not one payload
  unsupported_schema,   // "schemaVersion" other than 1
  incomplete_snapshot,  // a snapshot without all three parts
  incomplete_event,     // a change event without its part
  snapshot_required,    // the first event of a connection is not a snapshot
};

std::string_view disconnect_reason_text(DisconnectReason reason);

}  // namespace korvelin
