#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace korvelin {

// The device fingerprint sent at registration: the SHA-256 (lowercase hex)
// of three lines: the fingerprint label, the machine's installation id in
// lower case, and the system volume's serial as 8 lowercase hex digits.
std::string device_fingerprint_text(std::string_view machine_guid, uint32_t volume_serial);
std::string device_fingerprint_digest(std::string_view machine_guid, uint32_t volume_serial);

// An installation id as read from the system: white space trimmed, 16 to 128
// bytes, ASCII letters lower-cased. nullopt when it does not qualify.
std::optional<std::string> normalize_machine_guid(std::string_view value);

// Where the fingerprint's two values come from; the defaults read this machine.
struct FingerprintSources {
  std::function<std::optional<std::string>()> machine_guid;  // already normalised
  std::function<std::optional<uint32_t>()> volume_serial;
};
FingerprintSources system_fingerprint_sources();

// Blocks while the values are read. The installation id is read first, so
// its failure is the one reported when both are unavailable.
Result<std::string> compute_device_fingerprint();
Result<std::string> compute_device_fingerprint(const FingerprintSources& sources);

}  // namespace korvelin
