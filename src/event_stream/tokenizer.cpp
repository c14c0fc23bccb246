#include "event_stream/tokenizer.h"

#include <cstring>

#include "security/path_text.h"

namespace korvelin {
namespace {

// Lines are nearly always ASCII: skip whole words of it before the full check.
bool line_is_utf8(std::string_view line) {
  size_t i = 0;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= line.size()) {
    uint64_t word;
    std::memcpy(&word, line.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80) ++i;
  return i == line.size() || is_valid_utf8(line.substr(i));
}

// The first CR or LF at or after `p`, or `end`; eight bytes at a time.
const char* find_line_end(const char* p, const char* const end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    const uint64_t lf = word ^ (kOnes * '\n');
    const uint64_t cr = word ^ (kOnes * '\r');
    // A zero byte in either marks a line end somewhere in this word.
    if ((((lf - kOnes) & ~lf) | ((cr - kOnes) & ~cr)) & kHighBits) break;
    p += 8;
  }
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}

}  // namespace

EventTokenizer::Step EventTokenizer::fail(DisconnectReason reason) {
  failed_ = true;
  failure_ = reason;
  line_.clear();
  name_.clear();
  data_.clear();
  data_size_ = 0;
  return Step::failed;
}

EventTokenizer::Step EventTokenizer::next(std::string_view& input) {
  if (failed_) return Step::failed;
  if (handed_out_) {
    name_.clear();
    data_.clear();
    data_size_ = 0;
    handed_out_ = false;
  }
  const char* p = input.data();
  const char* const end = p + input.size();
  while (p < end) {
    if (after_cr_) {
      after_cr_ = false;
      if (*p == '\n') {
        ++p;
        continue;
      }
    }
    const char* q = find_line_end(p, end);
    const auto run = static_cast<size_t>(q - p);
    // The limit is checked byte by byte in effect: the run and then its line
    // end each count before the line is looked at.
    if (pending_ + run > kMaxPendingEventBytes) {
      input = {};
      return fail(DisconnectReason::oversized_event);
    }
    pending_ += run;
    if (q == end) {
      line_.append(p, run);
      break;
    }
    if (++pending_ > kMaxPendingEventBytes) {
      input = {};
      return fail(DisconnectReason::oversized_event);
    }
    after_cr_ = *q == '\r';
    Step step;
    if (line_.empty()) {
      step = finish_line(std::string_view(p, run));
    } else {
      line_.append(p, run);
      step = finish_line(line_);
      line_.clear();
    }
    p = q + 1;
    if (step != Step::need_more) {
      input = step == Step::event ? std::string_view(p, static_cast<size_t>(end - p)) : std::string_view{};
      return step;
    }
  }
  input = {};
  return Step::need_more;
}

EventTokenizer::Step EventTokenizer::finish_line(std::string_view line) {
  if (!line_is_utf8(line)) return fail(DisconnectReason::invalid_utf8);
  if (line.empty()) {
    pending_ = 0;
    if (data_.empty()) {
      name_.clear();
      return Step::need_more;
    }
    size_t size = data_.size();
    while (size > 0 && data_[size - 1] == '\n') --size;
    data_size_ = size;
    handed_out_ = true;
    return Step::event;
  }
  if (line.front() == ':') return Step::need_more;
  const size_t colon = line.find(':');
  const std::string_view field = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (field == "data") {
    data_.append(value);
    data_.push_back('\n');
  } else if (field == "event") {
    name_.assign(value);
  }
  return Step::need_more;
}

}  // namespace korvelin
