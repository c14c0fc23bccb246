#include "event_stream/disconnect_reason.h"

namespace korvelin {

std::string_view disconnect_reason_text(DisconnectReason reason) {
  switch (reason) {
    case DisconnectReason::network: return "network";
    case DisconnectReason::auth_expired: return "auth_expired";
    case DisconnectReason::auth_terminal: return "auth_terminal";
    case DisconnectReason::server: return "server";
    case DisconnectReason::content_type: return "content_type";
    case DisconnectReason::closed: return "closed";
    case DisconnectReason::oversized_event: return "oversized_event";
    case DisconnectReason::invalid_utf8: return "invalid_utf8";
    case DisconnectReason::invalid_json: return "invalid_json";
    case DisconnectReason::unsupported_schema: return "unsupported_schema";
    case DisconnectReason::incomplete_snapshot: return "incomplete_snapshot";
    case DisconnectReason::incomplete_event: return "incomplete_event";
    case DisconnectReason::snapshot_required: return "snapshot_required";
  }
  return "network";
}

}  // namespace korvelin
