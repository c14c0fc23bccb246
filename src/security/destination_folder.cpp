#include "security/destination_folder.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "core/unicode_case.h"
#include "core/utf8.h"

namespace korvelin {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::vector<std::u32string_view> split(std::u32string_view text, char32_t separator) {
  std::vector<std::u32string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::u32string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool is_dot_name(std::u32string_view component) { return component == U"." || component == U".."; }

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

bool is_valid_posix_component(std::u32string_view component) {
  if (component.empty() || is_dot_name(component)) return false;
  for (char32_t c : component) {
    if (is_control(c)) return false;
  }
  return true;
}

// Equal to the root, or inside it.
bool is_at_or_under(std::u32string_view path, std::u32string_view root, char32_t separator) {
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == separator;
}

std::u32string_view trim_trailing(std::u32string_view text, char32_t c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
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

bool is_inside_posix_system_folder(std::string_view path) {
  static constexpr std::array<std::string_view, 13> kSystemFolders = {
      "bin", "boot", "dev", "etc", "opt", "proc", "run", "sbin", "snap", "srv", "sys", "usr", "var"};
  if (!path.starts_with('/')) return false;
  std::string_view first = path.substr(1);
  first = first.substr(0, first.find('/'));
  if (first.starts_with("lib")) return true;
  for (std::string_view folder : kSystemFolders) {
    if (first == folder) return true;
  }
  return false;
}

Result<std::string> validate_destination_folder_posix(std::string_view path, const PosixProtectedRoots& roots) {
  auto decoded = decode_utf8(path);
  if (!decoded || decoded->empty() || decoded->front() != U'/') return refuse();
  const std::u32string_view rest = trim_trailing(std::u32string_view(*decoded).substr(1), U'/');
  if (rest.empty()) return refuse();
  for (std::u32string_view component : split(rest, U'/')) {
    if (!is_valid_posix_component(component)) return refuse();
  }
  std::string result = "/" + encode_utf8(rest);
  if (is_inside_posix_system_folder(result)) return refuse();
  if (roots.home) {
    std::string_view home = *roots.home;
    while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
    if (result == home) return refuse();
  }
  return result;
}

PosixProtectedRoots posix_protected_roots_from_environment() {
  PosixProtectedRoots roots;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') roots.home = home;
  return roots;
}

Result<std::string> validate_destination_folder(std::string_view path) {
  return validate_destination_folder_posix(path, posix_protected_roots_from_environment());
}

}  // namespace korvelin
