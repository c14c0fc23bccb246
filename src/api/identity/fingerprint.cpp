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

// The last run of non-white-space characters of a line of valid UTF-8.
std::string_view last_word(std::string_view line) {
  const std::u32string points = *decode_utf8(line);
  // Walk the code points and their byte offsets together.
  size_t offset = 0;
  size_t word_start = 0;
  size_t word_end = 0;
  bool in_word = false;
  for (char32_t c : points) {
    const size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (is_unicode_white_space(c)) {
      in_word = false;
    } else {
      if (!in_word) word_start = offset;
      in_word = true;
      word_end = offset + len;
    }
    offset += len;
  }
  return line.substr(word_start, word_end - word_start);
}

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

std::optional<std::string> machine_guid_from_reg_output(std::string_view output) {
  if (!is_valid_utf8(output)) return std::nullopt;
  size_t pos = 0;
  while (pos <= output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string lowered(line);
    for (char& c : lowered) c = lower_ascii(c);
    if (lowered.find("machineguid") != std::string::npos) {
      // The first such line decides; later lines are never looked at.
      const std::string_view value = last_word(line);
      if (value.empty()) return std::nullopt;
      return normalize_machine_guid(value);
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> system_volume_root(std::optional<std::string_view> system_drive) {
  std::string_view text = "C:";
  if (system_drive && is_valid_utf8(*system_drive)) text = *system_drive;
  text = trim_unicode_white_space(text);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  if (text.size() != 2 || text[1] != ':') return std::nullopt;
  const char letter = text[0];
  if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))) return std::nullopt;
  return std::string(text) + "\\";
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
