#pragma once

// Member readers for the content records read from the API and from the lane
// file: a required member must be present with its JSON type; an optional one
// may also be missing or null. Integers must be whole and within 0..2^64-1.
// Each answers false when the member breaks its rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace korvelin::content_json {

// The member, or null when it is missing (a present JSON null is returned).
inline const Json* find(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

inline bool is_u64(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

inline bool required_text(const Json& object, std::string_view key, std::string& out) {
  const Json* value = find(object, key);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

inline bool optional_text(const Json& object, std::string_view key, std::optional<std::string>& out) {
  const Json* value = find(object, key);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return true;
  }
  if (!value->is_string()) return false;
  out = value->get_ref<const std::string&>();
  return true;
}

inline bool required_u64(const Json& object, std::string_view key, uint64_t& out) {
  const Json* value = find(object, key);
  if (value == nullptr || !is_u64(*value)) return false;
  out = value->get<uint64_t>();
  return true;
}

inline bool optional_u64(const Json& object, std::string_view key, std::optional<uint64_t>& out) {
  const Json* value = find(object, key);
  if (value == nullptr || value->is_null()) {
    out.reset();
    return true;
  }
  if (!is_u64(*value)) return false;
  out = value->get<uint64_t>();
  return true;
}

}  // namespace korvelin::content_json
