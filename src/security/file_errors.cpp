#include "security/file_errors.h"

namespace korvelin {

NativeError invalid_destination_error() {
  return new_native_error(kInvalidDestinationCode, kInvalidDestinationMessage);
}

NativeError storage_unavailable_error() {
  return new_native_error(kStorageUnavailableCode, kStorageUnavailableMessage);
}

NativeError folder_busy_error() { return new_native_error(kFolderBusyCode, kFolderBusyMessage); }

}  // namespace korvelin
