#include "commands/command_call.h"

namespace korvelin {
namespace {

std::string quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

}  // namespace

std::string missing_argument_text(std::string_view command, std::string_view key) {
  return "invalid args " + quoted(key) + " for command " + quoted(command) + ": command " + std::string(command) +
         " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args " + quoted(key) + " for command " + quoted(command) + ": " + std::string(reason);
}

std::string state_not_managed_text(std::string_view command, std::string_view field) {
  return "state not managed for field " + quoted(field) + " on command " + quoted(command) +
         ". The state must be managed before the command can use it";
}

const Json* CommandCall::member(std::string_view key) {
  const Json* found = nullptr;
  if (inv_.payload.is_object()) {
    auto it = inv_.payload.find(std::string(key));
    if (it != inv_.payload.end()) found = &*it;
  }
  if (!found) inv_.resolver.reject_text(missing_argument_text(inv_.command, key));
  return found;
}

void CommandCall::reject_argument(std::string_view key, std::string_view reason) {
  inv_.resolver.reject_text(invalid_argument_text(inv_.command, key, reason));
}

const Json* CommandCall::value(std::string_view key) { return member(key); }

std::optional<std::string> CommandCall::text(std::string_view key) {
  const Json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    reject_argument(key, "invalid type, expected a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> CommandCall::boolean(std::string_view key) {
  const Json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    reject_argument(key, "invalid type, expected a boolean");
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<uint64_t> CommandCall::u64(std::string_view key) {
  const Json* v = member(key);
  if (!v) return std::nullopt;
  if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0)) {
    reject_argument(key, "invalid type, expected an unsigned integer");
    return std::nullopt;
  }
  return v->get<uint64_t>();
}

bool CommandCall::absent_or_null(std::string_view key) const {
  if (!inv_.payload.is_object()) return true;
  auto it = inv_.payload.find(std::string(key));
  return it == inv_.payload.end() || it->is_null();
}

std::optional<std::optional<uint64_t>> CommandCall::optional_u64(std::string_view key) {
  if (absent_or_null(key)) return std::optional<uint64_t>();
  auto value = u64(key);
  if (!value) return std::nullopt;
  return std::optional<uint64_t>(*value);
}

std::optional<std::optional<std::string>> CommandCall::optional_text(std::string_view key) {
  if (absent_or_null(key)) return std::optional<std::string>();
  auto value = text(key);
  if (!value) return std::nullopt;
  return std::optional<std::string>(std::move(*value));
}

}  // namespace korvelin
