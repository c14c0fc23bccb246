#include "commands/local_commands.h"

#include "api/state/api_state.h"
#include "api/state/view_state.h"
#include "platform/system_locale.h"

namespace korvelin {
namespace {

bool is_number(const Json& v) { return v.is_number(); }
bool is_unsigned(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

// Checks one start-up trace row, given as an object or as an array of its
// five values in order. Answers the reason it is refused, or nothing.
std::optional<std::string> frontend_row_error(const Json& row) {
  struct Field {
    const char* key;
    bool required;
    bool (*accepts)(const Json&);
    const char* expected;
  };
  static constexpr Field kFields[] = {
      {"name", true, [](const Json& v) { return v.is_string(); }, "a string"},
      {"ms", true, is_number, "a number"},
      {"duration", false, is_number, "a number or null"},
      {"count", false, is_unsigned, "an unsigned integer or null"},
      {"label", false, [](const Json& v) { return v.is_string(); }, "a string or null"},
  };
  auto check = [](const Field& field, const Json* v) -> std::optional<std::string> {
    if (!v || v->is_null()) {
      if (field.required) return std::string("missing field `") + field.key + "`";
      return std::nullopt;
    }
    if (!field.accepts(*v)) return std::string("invalid type for `") + field.key + "`, expected " + field.expected;
    return std::nullopt;
  };
  if (row.is_array()) {
    if (row.size() != std::size(kFields)) return "invalid length " + std::to_string(row.size()) + ", expected 5 values";
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
      if (auto error = check(kFields[i], &row[i])) return error;
    }
    return std::nullopt;
  }
  if (!row.is_object()) return "invalid type, expected a row object or array";
  for (const auto& field : kFields) {
    auto it = row.find(field.key);
    if (auto error = check(field, it == row.end() ? nullptr : &*it)) return error;
  }
  return std::nullopt;
}

}  // namespace

void system_ui_locale_command(CommandCall& call) {
  auto locale = platform::system_ui_locale();
  call.resolve_json(locale ? to_compact_json(Json(*locale)) : "null");
}

void startup_trace_clock_command(CommandCall& call) {
  OrderedJson json = OrderedJson::object();
  json["enabled"] = false;
  json["traceId"] = "";
  json["nativeMs"] = 0.0;
  call.resolve_json(to_compact_json(json));
}

void startup_trace_export_command(CommandCall& call) {
  const Json* rows = call.value("rows");
  if (!rows) return;
  if (!rows->is_array()) return call.reject_argument("rows", "invalid type, expected an array of rows");
  for (std::size_t i = 0; i < rows->size(); ++i) {
    if (auto error = frontend_row_error((*rows)[i])) {
      return call.reject_argument("rows", "row " + std::to_string(i) + ": " + *error);
    }
  }
  // Start-up tracing is disabled in this build: the rows are dropped.
  call.resolve_null();
}

void content_state_command(CommandCall& call) {
  auto state = call.state<ApiState>();
  if (!state) return;
  call.resolve_json(serialize_content_state(snapshot_content_view(*state)));
}

}  // namespace korvelin
