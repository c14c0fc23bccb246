#include "api/net/answer_reader.h"

namespace korvelin {

const Json* AnswerReader::present(std::string_view key) {
  if (!ok_) return nullptr;
  auto it = body_.find(key);
  if (it == body_.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string AnswerReader::text(std::string_view key) {
  auto value = optional_text(key);
  if (!value) ok_ = false;
  return value.value_or("");
}

bool AnswerReader::flag(std::string_view key) {
  const Json* value = present(key);
  if (!value || !value->is_boolean()) {
    ok_ = false;
    return false;
  }
  return value->get<bool>();
}

std::optional<std::string> AnswerReader::optional_text(std::string_view key) {
  const Json* value = present(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    ok_ = false;
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<uint64_t> AnswerReader::optional_number(std::string_view key) {
  const Json* value = present(key);
  if (!value) return std::nullopt;
  if (!value->is_number_unsigned()) {
    ok_ = false;
    return std::nullopt;
  }
  return value->get<uint64_t>();
}

}  // namespace korvelin
