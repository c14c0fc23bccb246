#pragma once

#include <string_view>

#include "core/error.h"

namespace korvelin {

// The fixed errors of local file work. Whatever the operating system said is
// dropped: callers and the front end only ever see these codes and sentences.
inline constexpr std::string_view kInvalidDestinationMessage =
    "Choose a local folder outside Windows and application folders. Network paths, shortcuts and linked "
    "folders are not supported.";
inline constexpr std::string_view kStorageUnavailableMessage =
    "Could not save the content. Check free disk space and folder permissions, then retry or choose another "
    "folder.";
inline constexpr std::string_view kFolderBusyMessage =
    "This folder is in use by another launcher operation. Wait for it to finish and retry.";

NativeError invalid_destination_error();
NativeError storage_unavailable_error();
NativeError folder_busy_error();

}  // namespace korvelin
