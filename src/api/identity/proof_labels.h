#pragma once

#include <string_view>

namespace korvelin {

// Context labels that open every text the device signs or hashes. Each names
// one purpose, so a signature made for one is worthless for another. The
// server holds the same values; the test API double checks against these.
inline constexpr std::string_view kRefreshProofLabel = "korvelin-launcher-refresh-v1";
inline constexpr std::string_view kRequestProofLabel = "korvelin-launcher-request-v1";
inline constexpr std::string_view kRegistrationProofLabel = "korvelin-launcher-register-v1";
inline constexpr std::string_view kFingerprintLabel = "korvelin-device-fingerprint-v1";

static_assert(kRefreshProofLabel.size() == 28);
static_assert(kRequestProofLabel.size() == 28);
static_assert(kRegistrationProofLabel.size() == 29);
static_assert(kFingerprintLabel.size() == 30);

}  // namespace korvelin
