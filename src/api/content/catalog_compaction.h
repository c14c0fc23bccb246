#pragma once

// The compact text of a catalog item's metadata, as the front end gets it:
// what to_compact_json writes for the value. Most metadata comes from the
// server in that form already and is then taken as it stands.

#include <string>
#include <string_view>

namespace korvelin {

// Appends the compact text of the value whose raw JSON text (accepted by
// the strict reader) is `raw`.
void append_compact_raw(std::string& out, std::string_view raw);

}  // namespace korvelin
