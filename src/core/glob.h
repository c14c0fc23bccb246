#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace korvelin {

// A glob pattern over a whole text, compared byte by byte: "*" matches any
// run of bytes (also none), "?" any one byte, "[abc]" and "[a-z]" one byte of
// the set, "[!...]" one byte outside it, and "\" takes the next byte as it
// stands. Window labels and addresses are matched with it.
class GlobPattern {
 public:
  // Fails, naming the fault, for an unclosed "[" or a trailing "\".
  static TextResult<GlobPattern> compile(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Range {
    unsigned char low;
    unsigned char high;
  };
  struct Token {
    enum class Kind { literal, any_one, any_run, set } kind;
    unsigned char byte = 0;     // literal
    bool negated = false;       // set
    std::vector<Range> ranges;  // set
  };

  bool token_matches(const Token& token, unsigned char byte) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace korvelin
