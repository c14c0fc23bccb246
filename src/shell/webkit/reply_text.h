#pragma once

// The text form in which a command's JSON answer is handed to the web view.

#include <string>

namespace korvelin::shell {

// Rewrites JSON text so that it holds only ASCII: every non-ASCII character
// (which valid JSON has only inside strings) becomes its \u escape, a pair of
// surrogate escapes above U+FFFF; an invalid UTF-8 sequence becomes \ufffd. The
// JSON value is unchanged. Text that is ASCII already is left as it is, without
// a copy, and so is text whose escapes would take more bytes than its
// two-byte string (mostly characters other than ASCII, such as a text in
// Chinese).
//
// Why: the page's string is then one byte per character from end to end. A
// text with any non-ASCII character becomes a two-byte string in the web view,
// which doubles what is converted, serialised, sent to the web process and
// parsed there; for an ASCII text the web view takes the bytes as they are.
//
// A large text (tens of megabytes for a whole catalog) is rewritten in slices
// on several threads at once, since the page waits for it.
void escape_non_ascii_json(std::string& json);

}  // namespace korvelin::shell
