// The strict reader is our own; these tests hold it to the JSON library's
// own strict reader (with the duplicate-key and depth checks on top), which
// is the behaviour every answer and state file was written against.

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/json_event_tree.h"
#include "support/library_json_reader.h"

namespace korvelin {
namespace {

using testing::LibraryReader;
using testing::same;

// Empty when both readers agree, and the event reader with ours; otherwise
// what each said. One difference is
// meant: the library takes a NUL byte for the end of the input and so accepts
// "{}" followed by a NUL and anything at all. A raw NUL is never valid JSON
// (not white space, not allowed inside a string), so such a text is refused.
std::string disagreement(const std::string& text) {
  const auto ours = parse_json_strict(text);
  auto library = LibraryReader::read(text);
  if (library && text.find('\0') != std::string::npos) library = std::unexpected(JsonParseError::syntax);
  auto describe = [](const std::expected<Json, JsonParseError>& result) {
    if (!result) return "error " + std::to_string(static_cast<int>(result.error()));
    return "value " + result->dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  const bool agree = ours.has_value() == library.has_value() &&
                     (ours ? same(*ours, *library) : ours.error() == library.error());
  if (!agree) return "ours: " + describe(ours) + ", library: " + describe(library);
  const auto events = testing::JsonEventTree::read(text);
  const bool events_agree =
      events.has_value() == ours.has_value() && (ours ? same(*events, *ours) : events.error() == ours.error());
  return events_agree ? "" : "ours: " + describe(ours) + ", events: " + describe(events);
}

std::string nested(int depth, std::string_view inner = "") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
  return text;
}

// An object of `count` keys "k0", "k1", ..., then `last` when given; with
// `escaped`, every key's "k" is written as an escape.
std::string many_keys(int count, std::string_view last = "", bool escaped = false) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + (escaped ? "\"\\u006b" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  }
  if (!last.empty()) text += ",\"" + std::string(last) + "\":0";
  return text + "}";
}

TEST(StrictJsonReader, AgreesWithTheLibraryOnTheHardCases) {
  const std::vector<std::string> cases = {
      // numbers: forms, types and ranges
      "0", "-0", "-0.0", "0.0", "1", "-1", "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1E5", "1e-5",
      "1.5e+10", "2.e5", "0e0", "-0e-0", "1.7976931348623157e308", "1.7976931348623159e308", "1e400", "-1e400",
      "1e-400", "4.9e-324", "2.4703282292062327e-324", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "123456789012345678901234567890", "-123456789012345678901234567890", "0.1", "3.141592653589793238462643383279",
      "[1,-1,1.0,1e0]", "1x", "[1 2]", "[-]", "0x10", "Infinity", "NaN", "-Infinity",
      // literals
      "true", "false", "null", "tru", "nul", "falsey", "True", "NULL", "[true,false,null]", "truefalse",
      // strings: escapes, surrogates, control characters
      R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\u0000")", R"("\u00e9\u00E9")", R"("\u20ac")", R"("\ud83d\ude00")",
      R"("\uD83D\uDE00")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\ud83dx")", R"("\ud83d\")",
      R"("\u12")", R"("\u12g4")", R"("\x41")", R"("\a")", R"("\")", "\"abc", "\"a\tb\"", "\"a\nb\"",
      std::string("\"a\0b\"", 5), "\"a\x1f" "b\"", "\"a\x7f" "b\"",
      // UTF-8: boundaries of every sequence form, and the ill-formed ones
      "\"\xC2\x80\"", "\"\xDF\xBF\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\xA0\x80\"", "\"\xE0\x9F\xBF\"",
      "\"\xED\x9F\xBF\"", "\"\xED\xA0\x80\"", "\"\xEF\xBF\xBF\"", "\"\xF0\x90\x80\x80\"", "\"\xF0\x8F\xBF\xBF\"",
      "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"", "\"\xFF\"", "\"\x80\"", "\"\xC3\"",
      "\"\xE2\x82\"", "\"\xE2\x82\xAC\"", "\"\xC3\xA9t\xC3\xA9\"",
      // structure
      "{}", "[]", "{ }", "[ ]", "{\"a\":1}", "{\"a\" : 1 , \"b\" : [ ] }", "{\"a\":1,}", "[1,]", "[,1]", "{,}", "{\"a\"}",
      "{\"a\":}", "{\"a\" 1}", "{1:2}", "{'a':1}", "[1", "{\"a\":1", "[", "{", "]", "}", ",", ":", "\"a\":1",
      "{\"a\":1}{}", "[] []", "{}\f", "{}\v", " \t\r\n{} \t\r\n", "   ", "\xEF\xBB\xBF{}", "\xEF\xBB", "{}\xEF\xBB\xBF",
      std::string("{}\0", 3), std::string("{}\0garbage", 10), std::string("[1,\0]", 5), std::string("\0", 1),
      "/**/{}", "{}//", "#",
      // duplicates and depth
      "{\"a\":1,\"a\":1}", "{\"a\":{},\"b\":{\"a\":1,\"a\":2}}", "{\"a\":1,\"A\":2}", "{\"\":1,\"\":2}",
      "{\"\\u0061\":1,\"a\":2}", "{\"a\":1,\"a\"", "{\"a\":1,\"a\":", nested(128), nested(129), nested(128, "1"),
      nested(129, "1"), nested(200, "x"), nested(128, "[]"), nested(127, "[]"), nested(129, "{\"a\":1,\"a\":2}"),
      // repeats among the first keys of a large object and among the later ones, escaped or not
      many_keys(40), many_keys(40, "k3"), many_keys(40, "k33"), many_keys(40, "k40"), many_keys(40, "k3", true),
      many_keys(40, "k33", true), many_keys(40, "\\u006b33"), many_keys(40, "k40", true),
      "[" + many_keys(30) + "," + many_keys(30, "k29") + "]", "{\"a\":" + many_keys(30) + ",\"a\":1}",
      // an escaped key kept while deeper objects than any before open (the
      // lists of keys per depth grow), then repeated, escaped or not
      "{\"\\u0061\":{\"b\":{\"c\":{\"d\":{}}}},\"a\":1}", "{\"\\u0061\":{\"b\":{\"c\":{}}},\"\\u0061\":1}",
      "{\"\\u0061\":{\"b\":{\"c\":{}}},\"z\":1}",
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(disagreement(text), "") << text;
  }
  // Nothing but white space may follow the value; a NUL is not white space.
  const auto trailing_nul = parse_json_strict(std::string("{}\0{\"a\":1}", 10));
  ASSERT_FALSE(trailing_nul.has_value());
  EXPECT_EQ(trailing_nul.error(), JsonParseError::syntax);
}

// Mutations of realistic answers: both readers must agree on every one.
TEST(StrictJsonReader, AgreesWithTheLibraryOnMutatedAnswers) {
  const std::vector<std::string> seeds = {
      R"({"error":{"code":"device_limit","message":"Too many devices."}})",
      R"({"items":[{"id":"3f2b8c1e-9a4d-4e7b-8c21-0d5e6f7a8b9c","sizeBytes":18446744073709551615,"score":-17,)"
      R"("ratio":0.125,"e":1e-3,"active":true,"note":null,"tags":["en","ru","zh-CN"]}],"nextCursor":null})",
      "{\"title\":\"\\\"north\\\" \xC3\xA9" "dition \\u20ac \\ud83d\\ude00 \xF0\x9F\x98\x80\",\"n\":[0,-0,1.5E+2]}",
      "[[[[[{\"k\":[true,false,null,\"\\n\\t\\/\"]}]]]]]",
  };
  static constexpr char kAlphabet[] = "{}[]\":,\\ \t\n\r-+.eE0123456789tfnulasrux\xC3\xA9\x80\xBF\xED\xF0\xF4\x00";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  std::mt19937 random(20261231);
  auto pick = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random); };
  for (int round = 0; round < 50'000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    const size_t edits = 1 + pick(4);
    for (size_t e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = pick(text.size());
      switch (pick(4)) {
        case 0: text[at] = alphabet[pick(alphabet.size())]; break;
        case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
        case 2: text.erase(at, 1 + pick(3)); break;
        case 3: text.insert(at, text.substr(pick(text.size()), 1 + pick(12))); break;
      }
    }
    const std::string differs = disagreement(text);
    ASSERT_EQ(differs, "") << "round " << round << ": " << text;
  }
}

// The keys of each object are its own: sibling objects with many keys (past
// the quick scan of the first ones) may use the same names, while a name
// given twice within one object is refused, among its first keys or later.
TEST(StrictJsonReader, KeysRepeatOnlyAcrossObjects) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"[" + many_keys(30) + "," + many_keys(30) + "]", true},
      {"[" + many_keys(30, "", true) + "," + many_keys(30, "", true) + "]", true},
      {"{\"a\":" + many_keys(30) + ",\"b\":" + many_keys(30) + "}", true},
      {"[" + many_keys(30) + "," + many_keys(30, "k29") + "]", false},
      {"[" + many_keys(30) + "," + many_keys(30, "k3") + "]", false},
      {"{\"a\":" + many_keys(30) + ",\"b\":" + many_keys(30, "\\u006b27") + "}", false},
  };
  for (const Case& c : cases) {
    const auto events = testing::JsonEventTree::read(c.text);
    EXPECT_EQ(events.has_value(), c.accepted) << c.text;
    if (!c.accepted && !events) {
      EXPECT_EQ(events.error(), JsonParseError::duplicate_key) << c.text;
    }
    EXPECT_EQ(disagreement(c.text), "") << c.text;
  }
}

// No byte below 0x20 may stand raw in a string, wherever it is in a long one
// (plain runs are scanned many bytes at a time, the last few one by one),
// in a value or a key, before or after an escape; a space or a DEL may.
TEST(StrictJsonReader, RefusesEveryControlByteAtEveryPlaceOfAString) {
  const std::pair<std::string_view, std::string_view> forms[] = {
      {"\"", "\""}, {"{\"", "\":1}"}, {"[\"\\n", "\"]"}, {"{\"\\u0041", "\":1}"}};
  std::vector<int> bytes = {0x20, 0x7F};
  for (int byte = 0; byte < 0x20; ++byte) bytes.push_back(byte);
  size_t wrong = 0;
  for (const auto& [before, after] : forms) {
    for (size_t length = 1; length <= 40; ++length) {
      for (size_t at = 0; at < length; ++at) {
        for (int byte : bytes) {
          std::string text = std::string(before) + std::string(length, 'a') + std::string(after);
          text[before.size() + at] = static_cast<char>(byte);
          const bool allowed = byte >= 0x20;
          const auto value = parse_json_strict(text);
          const auto events = testing::JsonEventTree::read(text);
          if (value.has_value() == allowed && events.has_value() == allowed &&
              (allowed || (value.error() == JsonParseError::syntax && events.error() == JsonParseError::syntax))) {
            continue;
          }
          if (++wrong <= 10) {
            ADD_FAILURE() << "byte " << byte << " at " << at << " of " << length << " in " << before << "..." << after;
          }
        }
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace korvelin
