/*
 * Pairs each error code of local file work with its fixed sentence, so that callers cannot word
 * the same failure differently.
 */
#include "security/file_errors.h"

namespace korvelin {

NativeError invalid_destination_error() {
  return new_native_error(ErrorCode::invalid_destination, kInvalidDestinationMessage);
}

NativeError storage_unavailable_error() {
  return new_native_error(ErrorCode::download_storage_unavailable, kStorageUnavailableMessage);
}

NativeError folder_busy_error() { return new_native_error(ErrorCode::download_busy, kFolderBusyMessage); }

}  // namespace korvelin
