/*
 * Feeds text bodies to an EventTokenizer in pieces of various sizes and checks the events handed
 * out and the failure, if one ends the run. A table pairs each body with its expected result, and
 * one helper drives a fresh tokenizer over a list of pieces. The expected result belongs to the
 * body alone, so each way of cutting it must give the same one. A separate test keeps one
 * tokenizer across a failure.
 */
#include "event_stream/tokenizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvelin {
namespace {

struct Tokens {
  std::vector<std::pair<std::string, std::string>> events;
  // Empty when the input ran out without a failure; events handed out before a failure stay in the
  // list beside it.
  std::optional<DisconnectReason> failure;
  bool operator==(const Tokens&) const = default;
};

// Lets gtest print a mismatch readably. The byte count shows up empty data and line ends: name "a"
// with data "x" prints as [a|1:x].
std::ostream& operator<<(std::ostream& out, const Tokens& tokens) {
  for (const auto& [name, data] : tokens.events) out << "[" << name << "|" << data.size() << ":" << data << "] ";
  if (tokens.failure) out << "failure=" << disconnect_reason_text(*tokens.failure);
  return out;
}

// Runs the body through one tokenizer in the given pieces.
Tokens tokenize(const std::vector<std::string_view>& pieces) {
  EventTokenizer tokenizer;
  Tokens out;
  for (std::string_view piece : pieces) {
    // One piece can complete several events, so it is offered again after each; only need_more
    // moves on to the next piece.
    for (;;) {
      const auto step = tokenizer.next(piece);
      if (step == EventTokenizer::Step::need_more) break;
      if (step == EventTokenizer::Step::failed) {
        out.failure = tokenizer.failure();
        return out;
      }
      // Own strings, because the result outlives the tokenizer, which is local here.
      out.events.emplace_back(std::string(tokenizer.name()), std::string(tokenizer.data()));
    }
  }
  return out;
}

// The slices point into the body, which must outlive them. The last may be shorter: 5 bytes by 2
// give 2, 2 and 1. A size of 0 would never end the loop.
std::vector<std::string_view> slices_of(std::string_view body, size_t size) {
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < body.size(); at += size) pieces.push_back(body.substr(at, size));
  return pieces;
}

// A comment line that fills the event up to `total` bytes with its own LF.
std::string comment_of(size_t total) { return ":" + std::string(total - 2, 'c') + "\n"; }

struct Case {
  const char* what;
  std::string body;
  Tokens expected;
};

std::vector<Case> cases() {
  using R = DisconnectReason;
  // Line ends count too: 65,527 bytes of comment, 8 of data line and 1 of blank line make exactly
  // 65,536.
  const std::string at_limit = comment_of(kMaxPendingEventBytes - 8 - 1) + "data: x\n" + "\n";
  // The CR is the last byte of the first 8192-byte slice, its LF the first of the next.
  const std::string cr_at_slice_end = ":" + std::string(8190, 'c') + "\r\ndata: y\r\n\r\n";
  // An expected value of {} means no event and no failure. In the last case the body has 65,537
  // bytes, but the LF after the CR is left out, so 65,527 + 8 + 1 just fits.
  return {
      {"LF endings", "event: snapshot\ndata: {}\n\n", {{{"snapshot", "{}"}}, {}}},
      {"CR endings", "event: a\rdata: x\r\r", {{{"a", "x"}}, {}}},
      {"CRLF endings", "event: a\r\ndata: x\r\n\r\n", {{{"a", "x"}}, {}}},
      {"CR CR is a blank line", "data: x\r\rdata: y\n\n", {{{"", "x"}, {"", "y"}}, {}}},
      {"CR LF pair at the 8192-byte boundary", cr_at_slice_end, {{{"", "y"}}, {}}},
      {"comments and keep-alives", ": heartbeat\n\ndata: x\n: mid\n\n", {{{"", "x"}}, {}}},
      {"field without colon", "data\ndata: x\n\n", {{{"", "\nx"}}, {}}},
      {"only an empty data value", "data\n\n", {{{"", ""}}, {}}},
      {"spaces after the colon", "data:x\n\ndata: x\n\ndata:  x\n\n", {{{"", "x"}, {"", "x"}, {"", " x"}}, {}}},
      {"data joined by LF, trailing LFs removed", "data: a\ndata: b\ndata:\n\n", {{{"", "a\nb"}}, {}}},
      {"the second event name wins", "event: a\nevent: b\ndata: x\n\n", {{{"b", "x"}}, {}}},
      {"the name is reset at each blank line", "event: a\ndata: x\n\ndata: y\n\n", {{{"a", "x"}, {"", "y"}}, {}}},
      {"other fields are ignored", "id: 1\nretry: 5\nevent\ndata: x\n\n", {{{"", "x"}}, {}}},
      {"an event without data is not handed out", "event: snapshot\n\n", {}},
      {"a final event without its blank line", "data: x\n\ndata: y\n", {{{"", "x"}}, {}}},
      {"a byte-order mark stays in the first line", "\xEF\xBB\xBF" "event: snapshot\ndata: x\n\n", {{{"", "x"}}, {}}},
      {"multi-byte UTF-8", "data: \xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80\n\n", {{{"", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"}}, {}}},
      {"invalid UTF-8 in data", "data: a\n\ndata: \xFF\n\n", {{{"", "a"}}, R::invalid_utf8}},
      {"invalid UTF-8 in a comment", ": \xC0\xAF\n\n", {{}, R::invalid_utf8}},
      {"a surrogate is not UTF-8", "data: \xED\xA0\x80\n\n", {{}, R::invalid_utf8}},
      {"exactly the event-size limit", at_limit + "data: z\n\n", {{{"", "x"}, {"", "z"}}, {}}},
      {"one byte over the limit, the byte a line end", comment_of(kMaxPendingEventBytes - 8) + "data: x\n" + "\n",
       {{}, R::oversized_event}},
      {"one byte over the limit inside a line", "data: " + std::string(kMaxPendingEventBytes, 'x'), {{}, R::oversized_event}},
      // 65,536 bytes of a line whose end has not come yet are still allowed;
      // the end itself would be the byte too many.
      {"a line reaching the limit exactly, its end still to come", "data: " + std::string(kMaxPendingEventBytes - 6, 'x'),
       {}},
      {"the same line with its end", "data: " + std::string(kMaxPendingEventBytes - 6, 'x') + "\n",
       {{}, R::oversized_event}},
      {"the LF of a CR LF pair is not counted",
       comment_of(kMaxPendingEventBytes - 9).replace(kMaxPendingEventBytes - 10, 1, "\r") + "\ndata: x\n" + "\n",
       {{{"", "x"}}, {}}},
  };
}

TEST(EventTokenizer, SameEventsAtEverySlicing) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tokenize({c.body}), c.expected);
    for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{8192}}) {
      SCOPED_TRACE(size);
      EXPECT_EQ(tokenize(slices_of(c.body, size)), c.expected);
    }
    // Trying each cut costs the square of the length, so the bodies built around the limit or the
    // 8192-byte slice get only the fixed sizes.
    if (c.body.size() < 600) {
      for (size_t cut = 1; cut < c.body.size(); ++cut) {
        const std::string_view body = c.body;
        ASSERT_EQ(tokenize({body.substr(0, cut), body.substr(cut)}), c.expected) << "cut at " << cut;
      }
    }
  }
}

TEST(EventTokenizer, StaysBrokenAfterAFailure) {
  EventTokenizer tokenizer;
  std::string_view bad = "data: \xFF\n";
  EXPECT_EQ(tokenizer.next(bad), EventTokenizer::Step::failed);
  // A complete event that a fresh tokenizer would hand out; here it must neither clear the failure
  // nor change its reason.
  std::string_view good = "data: x\n\n";
  EXPECT_EQ(tokenizer.next(good), EventTokenizer::Step::failed);
  EXPECT_EQ(tokenizer.failure(), DisconnectReason::invalid_utf8);
}

}  // namespace
}  // namespace korvelin
