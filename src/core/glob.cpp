#include "core/glob.h"

#include <utility>

namespace korvelin {

TextResult<GlobPattern> GlobPattern::compile(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto byte = static_cast<unsigned char>(pattern[i]);
    Token token;
    if (byte == '*') {
      // A run of stars matches what one star matches.
      if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::any_run) continue;
      token.kind = Token::Kind::any_run;
    } else if (byte == '?') {
      token.kind = Token::Kind::any_one;
    } else if (byte == '\\') {
      if (++i == pattern.size()) return std::unexpected("pattern ends with an escape: " + glob.text_);
      token.kind = Token::Kind::literal;
      token.byte = static_cast<unsigned char>(pattern[i]);
    } else if (byte == '[') {
      token.kind = Token::Kind::set;
      std::size_t at = i + 1;
      if (at < pattern.size() && pattern[at] == '!') {
        token.negated = true;
        ++at;
      }
      // A "]" first in the set is a member, not its end.
      bool first = true;
      while (at < pattern.size() && (first || pattern[at] != ']')) {
        first = false;
        auto low = static_cast<unsigned char>(pattern[at]);
        auto high = low;
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
          high = static_cast<unsigned char>(pattern[at + 2]);
          at += 2;
        }
        if (high < low) std::swap(low, high);
        token.ranges.push_back(Range{low, high});
        ++at;
      }
      if (at >= pattern.size()) return std::unexpected("unclosed \"[\" in pattern: " + glob.text_);
      i = at;
    } else {
      token.kind = Token::Kind::literal;
      token.byte = byte;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

bool GlobPattern::token_matches(const Token& token, unsigned char byte) const {
  switch (token.kind) {
    case Token::Kind::literal:
      return token.byte == byte;
    case Token::Kind::any_one:
      return true;
    case Token::Kind::set: {
      bool in = false;
      for (const Range& range : token.ranges) in = in || (range.low <= byte && byte <= range.high);
      return in != token.negated;
    }
    case Token::Kind::any_run:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  // Greedy match with one backtrack point: the last star seen. Linear in
  // practice and never worse than tokens x text.
  std::size_t t = 0;
  std::size_t s = 0;
  std::size_t star_token = tokens_.size();
  std::size_t star_text = 0;
  while (s < text.size()) {
    const auto byte = static_cast<unsigned char>(text[s]);
    if (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) {
      star_token = t++;
      star_text = s;
    } else if (t < tokens_.size() && token_matches(tokens_[t], byte)) {
      ++t;
      ++s;
    } else if (star_token != tokens_.size()) {
      t = star_token + 1;
      s = ++star_text;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::Kind::any_run) ++t;
  return t == tokens_.size();
}

}  // namespace korvelin
