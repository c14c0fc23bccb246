#include "windows_rules/registry_output.h"

#include "api/identity/fingerprint.h"
#include "core/unicode_space.h"
#include "core/utf8.h"

namespace korvelin {
namespace {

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

}  // namespace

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

}  // namespace korvelin
