#include "windows_rules/destination_folder_windows.h"

#include "core/unicode_case.h"
#include "core/utf8.h"
#include "security/file_errors.h"
#include "security/folder_path_parts.h"

namespace korvelin {

namespace {

using namespace folder_path;

bool is_reserved_windows_stem(std::u32string_view component) {
  std::u32string stem(component.substr(0, component.find(U'.')));
  for (char32_t& c : stem) {
    if (c >= 'a' && c <= 'z') c -= 0x20;
  }
  for (std::u32string_view name : {U"CON", U"PRN", U"AUX", U"NUL", U"CONIN$", U"CONOUT$"}) {
    if (stem == name) return true;
  }
  if (stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT"))) {
    return std::u32string_view(U"123456789\u00B9\u00B2\u00B3").find(stem[3]) != std::u32string_view::npos;
  }
  return false;
}

bool is_valid_windows_component(std::u32string_view component) {
  if (component.empty() || is_dot_name(component)) return false;
  if (component.back() == U' ' || component.back() == U'.') return false;
  for (char32_t c : component) {
    if (is_control(c) || std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) return false;
  }
  return !is_reserved_windows_stem(component);
}

std::unexpected<NativeError> refuse() { return std::unexpected(invalid_destination_error()); }

}  // namespace

Result<std::string> validate_destination_folder_windows(std::string_view path, const WindowsProtectedRoots& roots) {
  auto decoded = decode_utf8(path);
  if (!decoded) return refuse();
  std::u32string text = std::move(*decoded);
  for (char32_t& c : text) {
    if (c == U'/') c = U'\\';
  }
  const auto is_ascii_letter = [](char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // Length is counted in bytes of the original text.
  if (path.size() < 4 || text.size() < 3 || !is_ascii_letter(text[0]) || text[1] != U':' || text[2] != U'\\') return refuse();
  const std::u32string_view rest = trim_trailing(std::u32string_view(text).substr(3), U'\\');
  if (rest.empty()) return refuse();
  for (std::u32string_view component : split(rest, U'\\')) {
    if (!is_valid_windows_component(component)) return refuse();
  }
  const std::u32string result = text.substr(0, 3) + std::u32string(rest);

  const std::u32string lowered = unicode_lower(result);
  for (const auto* root : {&roots.windir, &roots.program_files, &roots.program_files_x86, &roots.program_data}) {
    if (!root->has_value()) continue;
    const std::u32string value = decode_utf8_lossy(**root);
    const std::u32string protected_root = unicode_lower(trim_trailing(value, U'\\'));
    if (is_at_or_under(lowered, protected_root, U'\\')) return refuse();
  }
  if (roots.user_profile && lowered == unicode_lower(decode_utf8_lossy(*roots.user_profile))) return refuse();
  return encode_utf8(result);
}

}  // namespace korvelin
