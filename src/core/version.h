#pragma once

// The launcher's version text ("0.1.7"), from the build setting
// KORVELIN_VERSION: the application's version, the running version the
// updater reports and compares with, and the User-Agent's.

#include <string_view>

namespace korvelin {

std::string_view version_text();

}  // namespace korvelin
