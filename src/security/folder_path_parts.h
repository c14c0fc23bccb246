#pragma once

// The pieces of text work the folder rules of every platform share: a path
// split into components, the names no component may be, and the test for a
// path at or under a protected root. Pure text work on decoded code points.

#include <string_view>
#include <vector>

namespace korvelin::folder_path {

// A C0 or C1 control character, or DEL.
bool is_control(char32_t c);
// The parts between separators, empty ones included.
std::vector<std::u32string_view> split(std::u32string_view text, char32_t separator);
// "." or "..".
bool is_dot_name(std::u32string_view component);
// Equal to the root, or inside it.
bool is_at_or_under(std::u32string_view path, std::u32string_view root, char32_t separator);
std::u32string_view trim_trailing(std::u32string_view text, char32_t c);

}  // namespace korvelin::folder_path
