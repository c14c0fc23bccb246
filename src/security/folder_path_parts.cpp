/*
 * Splits, trims and tests decoded paths; the views it returns point into the caller's text, which
 * must outlive them.
 */
#include "security/folder_path_parts.h"

namespace korvelin::folder_path {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::vector<std::u32string_view> split(std::u32string_view text, char32_t separator) {
  std::vector<std::u32string_view> parts;
  size_t start = 0;
  // "a//b" gives "a", "" and "b", and an empty text gives one empty part.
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

bool is_at_or_under(std::u32string_view path, std::u32string_view root, char32_t separator) {
  if (!path.starts_with(root)) return false;
  // The separator test keeps "/home/ab" from counting as under "/home/a"; `root` must therefore
  // come without a trailing separator.
  return path.size() == root.size() || path[root.size()] == separator;
}

std::u32string_view trim_trailing(std::u32string_view text, char32_t c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

}  // namespace korvelin::folder_path
