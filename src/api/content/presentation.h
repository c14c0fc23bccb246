#pragma once

// Content presentation: the document the front end shows for one content
// release in one content language, fetched with the signed-in user's token
// and handed on unchanged once it is known to be about what was asked.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

struct ApiState;

inline constexpr const char* kPresentationLabel = "presentation";
inline constexpr std::chrono::milliseconds kPresentationTimeLimit{20000};
inline constexpr std::string_view kPresentationIdentityInvalidMessage = "Invalid presentation identity.";
inline constexpr std::string_view kPresentationMismatchMessage = "Presentation identity mismatch.";

// The presentation JSON object as text.
Result<std::string> content_presentation(ApiState& state, std::string_view release_id, std::string_view locale,
                                         std::stop_token stop = {});

}  // namespace korvelin
