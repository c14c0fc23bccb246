#pragma once

// How command results reach the front end: success values as compact JSON,
// failures as the error envelope {"code","message","technical"}.

#include <string>

#include "core/error.h"
#include "core/json.h"
#include "shell/shell.h"
#include "updater/update_state.h"

namespace korvelin {

// {"code","message","technical"}; "technical" is null when the error has none.
OrderedJson native_error_to_json(NativeError error);

// The reply body of an update status.
std::string update_status_response(const UpdateStatus& status);

// Resolves with the status, or rejects with the error's envelope.
void respond_update_status(shell::InvokeResolver& resolver, Result<UpdateStatus> result);

}  // namespace korvelin
