#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::platform {

// The user's UI locale as a BCP 47 name ("en-US") from the first non-empty of
// LC_ALL, LC_MESSAGES and LANG; none for "C", "POSIX" or nothing set.
std::optional<std::string> system_ui_locale();
// The same rule for one locale value such as "pt_BR.UTF-8@euro".
std::optional<std::string> bcp47_from_posix_locale(std::string_view value);

}  // namespace korvelin::platform
