#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvelin {

using Json = nlohmann::json;                // objects keep their keys sorted
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order

inline constexpr int kMaxJsonDepth = 128;

enum class JsonParseError {
  empty,          // no bytes at all
  byte_order_mark,
  syntax,         // not one JSON value, or something but white space after it
  duplicate_key,
  too_deep,       // nesting deeper than kMaxJsonDepth
};

// The one JSON reader for API answers and state files. Stricter than the
// library's default: a key given twice, nesting deeper than 128 levels, a
// byte-order mark and an empty input are refused; only space, tab, line feed
// and carriage return may follow the value. Integers stay integers (unsigned
// 64-bit values exactly), fractions stay floating point.
std::expected<Json, JsonParseError> parse_json_strict(std::string_view text);

// The pieces of a JSON text in document order, as read_json_events finds
// them. Positions point into the text read: the opening bracket of an object
// or array, one past its closing bracket, and the raw text of a scalar (a
// string with its quotes). Keys and texts are views that last only for the
// call. Each answers false to stop the reading.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool begin_object(const char* at) = 0;
  virtual bool key(std::string_view key) = 0;
  virtual bool end_object(const char* after) = 0;
  virtual bool begin_array(const char* at) = 0;
  virtual bool end_array(const char* after) = 0;
  // A string, with its escapes undone.
  virtual bool text(std::string_view value, std::string_view raw) = 0;
  // A number, true, false or null, as parse_json_strict would give it.
  virtual bool scalar(const Json& value, std::string_view raw) = 0;
};

// Reads `text` by exactly the rules of parse_json_strict, handing each piece
// to `events` instead of building a value. Answers false when the text is
// refused (`error` then says why) or when an event answered false (`error`
// is then syntax). The events up to a refusal have already been handed out.
bool read_json_events(std::string_view text, JsonEvents& events, JsonParseError& error);

// Compact text of a value. With `Json` the keys come out sorted (request
// bodies); with `OrderedJson` in the order they were added (replies, state files).
std::string to_compact_json(const Json& value);
std::string to_compact_json(const OrderedJson& value);

// Appends `text` (UTF-8) as a JSON string with the compact writer's escapes.
// It appends to `out` only, with no temporary copy, so a caller that sized
// `out` beforehand sees no reallocation.
void append_json_string(std::string& out, std::string_view text);

// The member readers every decoder uses (of API answers, state files, page
// messages). `object` may be any value: a value that is no object has no
// members. Integers must be whole numbers within the type's range, held
// signed or unsigned.
//
// A required member: nullopt when it is missing, null or of another type.
const Json* json_member(const Json& object, std::string_view key);
std::optional<std::string> json_string_member(const Json& object, std::string_view key);
std::optional<bool> json_bool_member(const Json& object, std::string_view key);
std::optional<uint64_t> json_u64_member(const Json& object, std::string_view key);
std::optional<int64_t> json_i64_member(const Json& object, std::string_view key);

// An optional member: an empty inner value when it is missing or null, the
// outer nullopt when it is there with another type.
std::optional<std::optional<std::string>> json_optional_string_member(const Json& object, std::string_view key);
std::optional<std::optional<uint64_t>> json_optional_u64_member(const Json& object, std::string_view key);

// The member as it stands, a JSON null included; null only when it is
// missing. For a member whose null is a breach rather than an absence.
const Json* json_find_member(const Json& object, std::string_view key);

// The value itself read as json_u64_member reads a member.
std::optional<uint64_t> json_u64_value(const Json& value);

// The elements of an array, each read by `read` (which answers a
// std::optional of the element's record), in order; nullopt when `value` is
// no array or any element does not read.
template <typename Read>
auto json_array_of(const Json& value, Read&& read)
    -> std::optional<std::vector<typename std::invoke_result_t<Read&, const Json&>::value_type>> {
  using Record = typename std::invoke_result_t<Read&, const Json&>::value_type;
  if (!value.is_array()) return std::nullopt;
  std::vector<Record> records;
  records.reserve(value.size());
  for (const Json& item : value) {
    auto record = read(item);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace korvelin
