#include "api/identity/fingerprint.h"

#include <array>
#include <cstdio>

#include "api/identity/proof_labels.h"
#include "core/sha256.h"
#include "core/unicode_space.h"
#include "platform/machine_identity.h"
#include "security/path_text.h"

namespace korvelin {
namespace {
constexpr std::string_view kSystemInformationMessage = "Windows system information is unavailable.";
constexpr std::string_view kSystemVolumeMessage = "Windows system volume is unavailable.";

constexpr size_t kMinGuidBytes = 16;
constexpr size_t kMaxGuidBytes = 128;

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<std::string> linux_machine_guid() {
  for (const std::string& text : platform::read_machine_id_texts()) {
    if (auto guid = normalize_machine_guid(text)) return guid;
  }
  return std::nullopt;
}

}  // namespace

std::string device_fingerprint_text(std::string_view machine_guid, uint32_t volume_serial) {
  std::array<char, 9> serial{};
  std::snprintf(serial.data(), serial.size(), "%08x", static_cast<unsigned>(volume_serial));
  std::string text(kFingerprintLabel);
  text.push_back('\n');
  text.append(machine_guid);
  text.push_back('\n');
  text.append(serial.data(), 8);
  return text;
}

std::string device_fingerprint_digest(std::string_view machine_guid, uint32_t volume_serial) {
  return sha256_hex(device_fingerprint_text(machine_guid, volume_serial));
}

std::optional<std::string> normalize_machine_guid(std::string_view value) {
  if (!is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_white_space(value);
  if (trimmed.size() < kMinGuidBytes || trimmed.size() > kMaxGuidBytes) return std::nullopt;
  std::string out(trimmed);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

FingerprintSources system_fingerprint_sources() {
  // This platform has no registry and no drive letters: the installation id
  // is the system's machine id and the volume is the root file system.
  return FingerprintSources{linux_machine_guid, platform::root_volume_serial};
}

Result<std::string> compute_device_fingerprint() { return compute_device_fingerprint(system_fingerprint_sources()); }

Result<std::string> compute_device_fingerprint(const FingerprintSources& sources) {
  const auto guid = sources.machine_guid();
  if (!guid) return fail(ErrorCode::native_unavailable, kSystemInformationMessage);
  const auto serial = sources.volume_serial();
  if (!serial) return fail(ErrorCode::native_unavailable, kSystemVolumeMessage);
  return device_fingerprint_digest(*guid, *serial);
}

}  // namespace korvelin
