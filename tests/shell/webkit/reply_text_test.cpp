#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "shell/webkit/reply_text.h"

namespace korvelin::shell {
namespace {

std::string escaped(std::string text) {
  escape_non_ascii_json(text);
  return text;
}

TEST(ReplyText, NonAsciiCharactersBecomeEscapes) {
  struct Case {
    const char* name;
    std::string json;
    std::string ascii;
  };
  const Case cases[] = {
      {"ascii stays", R"({"a":"plain \"q\" \\ \u00e9","n":[1,2.5,null]})",
       R"({"a":"plain \"q\" \\ \u00e9","n":[1,2.5,null]})"},
      {"two-byte", "\"\xC3\xA9\xD0\x96\"", R"("\u00e9\u0416")"},
      {"three-byte", "\"\xE6\xAF\x8F\xEF\xBC\x9A\"", R"("\u6bcf\uff1a")"},
      {"above U+FFFF as a surrogate pair", "\"a\xF0\x9F\x98\x80z\"", R"("a\ud83d\ude00z")"},
      {"invalid sequences as U+FFFD", "\"\xFF|\xC3|\xE6\xAF\"", R"("\ufffd|\ufffd|\ufffd")"},
      {"at the very end", "\"12345678\xD0\x96\"", R"("12345678\u0416")"},
  };
  // Enough ASCII beside each case for its escapes to pay (see below).
  const std::string ascii = "\"" + std::string(64, 'x') + "\",";
  for (const Case& c : cases) EXPECT_EQ(escaped("[" + ascii + c.json + "]"), "[" + ascii + c.ascii + "]") << c.name;
}

// Escapes would make a text of mostly other characters three times larger
// than its two-byte string; such a text goes as it is.
TEST(ReplyText, MostlyOtherCharactersStayAsTheyAre) {
  std::string chinese = "\"";
  for (int i = 0; i < 50; ++i) chinese += "\xE6\xAF\x8F";
  chinese += "\"";
  EXPECT_EQ(escaped(chinese), chinese);
  std::string mixed = "\"" + std::string(200, 'a') + chinese + "\"";
  EXPECT_EQ(escaped(mixed).find('\xE6'), std::string::npos) << "enough ASCII to make the escapes pay";
}

// A large text is rewritten in slices at once; the result is that of the
// whole text, wherever the slices' edges fall, and a text with an invalid
// sequence somewhere is rewritten as one.
TEST(ReplyText, ALargeTextIsRewrittenAsAWhole) {
  const std::string unit = "{\"title\":\"Northern Europe #12\",\"ru\":\"\xD0\xA1\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80 \xE2\x84\x96"
                           "12\",\"zh\":\"\xE5\x8C\x97\xE6\xAC\xA7\xEF\xBC\x9A\xF0\x9F\x8F\x94\"},";
  for (const std::string& piece : {unit, unit + "\xC3|"}) {
    std::string whole;
    for (std::size_t i = 0; whole.size() < 20u * 1024 * 1024; ++i) whole += piece;
    const std::string one = escaped(piece);
    ASSERT_NE(one, piece);
    std::string expected;
    expected.reserve(whole.size() / piece.size() * one.size());
    for (std::size_t at = 0; at < whole.size(); at += piece.size()) expected += one;
    EXPECT_EQ(escaped(whole), expected) << piece.size();
  }
}

// The page must parse the same value from the escaped text as from the
// original: a catalog-like answer with every kind of text the catalog has.
TEST(ReplyText, TheValueIsUnchanged) {
  std::string json;
  for (int i = 0; i < 40; ++i) {
    json += i ? "," : "[";
    json += R"({"id":"b16ca700-)" + std::to_string(i) + R"(","catalogMetadata":{"title":"Northern Europe: \"Trails\" #)" +
            std::to_string(i) + "\",\"titles\":{\"ru\":\"\xD0\xA1\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80 \xE2\x84\x96" +
            std::to_string(i) + "\",\"zh-CN\":\"\xE5\x8C\x97\xE6\xAC\xA7\xEF\xBC\x9A\xF0\x9F\x8F\x94\"}},\"sizeBytes\":" +
            std::to_string(50000 + i) + "}";
  }
  json += "]";
  const std::string ascii = escaped(json);
  for (const char c : ascii) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  auto original = parse_json_strict(json);
  auto rewritten = parse_json_strict(ascii);
  ASSERT_TRUE(original.has_value());
  ASSERT_TRUE(rewritten.has_value());
  EXPECT_EQ(*rewritten, *original);
}

}  // namespace
}  // namespace korvelin::shell
