#pragma once

// One content update check for the front end's authentication epoch, the
// catalog when asked for or when the lane was replaced, and the stored lane,
// answered together so they belong to one signed-in period.

#include <cstdint>
#include <stop_token>
#include <string>

#include "core/error.h"

namespace korvelin {

struct ApiState;

struct ContentSyncInput {
  std::string content_locale;
  uint64_t auth_epoch = 0;
  bool refresh_catalog = false;
};

// {"authEpoch","lane","catalog"}: the lane as the lane file writes it or
// null, the catalog array or null when it was not loaded. Holds
// `content_mutex` throughout, the catalog included.
Result<std::string> content_sync(ApiState& state, const ContentSyncInput& input, std::stop_token stop = {});

}  // namespace korvelin
