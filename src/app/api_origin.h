#pragma once

// The checks start-up makes on the built-in production API origin before it
// builds anything that talks to the API.

#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

// Parses the origin URL and checks, in this order: scheme "https", no user
// name or password, no query or fragment, path "/", no port. Answers the
// origin text ("https://" and the host, no trailing slash) or the failure
// text start-up stops with.
TextResult<std::string> check_production_origin(std::string_view url);

}  // namespace korvelin
