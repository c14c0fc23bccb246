#pragma once

// Small URL text rules shared by the request builders.

#include <string>
#include <string_view>

namespace korvelin {

// True when the text is an absolute URL with a scheme and a host.
bool parses_as_url(std::string_view text);

// application/x-www-form-urlencoded: a space becomes "+", ASCII letters and
// digits and "*", "-", ".", "_" stay, every other byte is "%" and two
// upper-case hex digits.
std::string form_urlencode(std::string_view text);

}  // namespace korvelin
