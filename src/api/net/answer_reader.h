#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace korvelin {

// Reads an answer's members by the shape rules of the API: a required
// member must be there with its type; an optional one may be missing or
// null; a number must be a whole, non-negative integer. Any breach clears ok().
class AnswerReader {
 public:
  explicit AnswerReader(const Json& body) : body_(body), ok_(body.is_object()) {}
  bool ok() const { return ok_; }
  std::string text(std::string_view key);
  bool flag(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  std::optional<uint64_t> optional_number(std::string_view key);

 private:
  const Json* present(std::string_view key);
  const Json& body_;
  bool ok_;
};

}  // namespace korvelin
