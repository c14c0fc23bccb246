#include "platform/system_locale.h"

#include <cctype>
#include <cstdlib>

namespace korvelin::platform {
namespace {

bool is_locale_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

}  // namespace

std::optional<std::string> bcp47_from_posix_locale(std::string_view value) {
  // language[_territory][.codeset][@modifier]
  value = value.substr(0, value.find_first_of(".@"));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  std::string name(value);
  for (char& c : name) {
    if (c == '_') c = '-';
    if (!is_locale_char(c)) return std::nullopt;
  }
  if (name.front() == '-' || name.back() == '-') return std::nullopt;
  return name;
}

std::optional<std::string> system_ui_locale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return bcp47_from_posix_locale(value);
  }
  return std::nullopt;
}

}  // namespace korvelin::platform
