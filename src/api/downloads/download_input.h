#pragma once

// The request of one content download as the front end sends it.

#include <expected>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace korvelin {

struct DownloadInput {
  std::string package_code;
  std::string package_id;
  std::string title;
  std::optional<std::string> language;
  std::optional<std::string> zone;
  std::string version;
  std::string request_id;
  std::optional<std::string> destination;  // none: the zel root
  bool operator==(const DownloadInput&) const = default;
};
inline constexpr std::string_view kDownloadInputInvalidMessage =
    "The selected content is invalid. Refresh the catalog and retry.";

// Reads the `input` argument. Required keys: packageCode, packageId, title,
// version, requestId (texts); optional: language, zone, destination (text or
// null; missing reads as null). Other keys are ignored. Answers the reason the
// value cannot be decoded, in the shell's argument wording.
TextResult<DownloadInput> decode_download_input(const Json& value);

// The field rules, in bytes of the UTF-8 text, nothing trimmed or folded:
// packageCode 1 to 64, packageId and requestId UUID texts, title at most
// 1024, version at most 128. Any breach: validation_error.
Status check_download_input_fields(const DownloadInput& input);

}  // namespace korvelin
