// The strict reader's errors and offsets, and the writer's one text per value.
#include "json.h"

#include <gtest/gtest.h>

using namespace ulvo;

namespace {

// Also records a test failure, naming the text, if the reader accepts it.
std::string parseError(const std::string& text) {
  JsonValue v;
  std::string error;
  EXPECT_FALSE(ParseJson(text, v, error)) << text;
  return error;
}

TEST(Json, ReaderErrorsNameTheReasonAndOffset) {
  // 65 arrays put the innermost at depth 64, the last one allowed. The 66th bracket is at byte 65,
  // the offset expected below.
  std::string deep65(65, '['), deep66(66, '[');
  deep65 += std::string(65, ']');
  deep66 += std::string(66, ']');
  JsonValue v;
  std::string error;
  EXPECT_TRUE(ParseJson(deep65, v, error));
  // Offsets count from 0 and show where the reader stood when it gave up: on the offending byte
  // for a bad escape, but after the whole item for a duplicate member, a lone surrogate or a
  // number out of range.
  struct Case {
    std::string text, error;
  } cases[] = {
      {deep66, "nesting deeper than 64 at byte 65"},
      {"[1,]", "unexpected character at byte 3"},
      {"{\"a\":1,}", "expected a key at byte 7"},
      {"{\"a\":1,\"a\":2}", "duplicate key at byte 12"},
      {"true x", "text after the value at byte 5"},
      {"\"\\uDE00\"", "lone surrogate at byte 7"},
      {"1e400", "number out of range at byte 5"},
      {"-", "unexpected character at byte 1"},
      {"1.", "bad number at byte 2"},
      {"1e", "bad number at byte 2"},
      {"\xEF\xBB\xBF", "unexpected end at byte 3"},
      {"\"abc", "unterminated string at byte 4"},
      {"\"a\x01\"", "control character in a string at byte 2"},
      {"\"\\u12\"", "short \\u escape at byte 3"},
      {"\"\\u12x4\"", "bad \\u escape at byte 5"},
      {"\"\\x\"", "bad escape at byte 2"},
      {"[1 2]", "expected ',' or ']' at byte 3"},
      {"", "unexpected end at byte 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseError(c.text), c.error) << c.text;
}

TEST(Json, SurrogatePairsAndLeavingOutputUntouched) {
  JsonValue v = JsonValue::makeString("keep");
  std::string error;
  // The two escapes must join into one code point, U+1F600, written as four bytes rather than as
  // two three-byte halves.
  ASSERT_TRUE(ParseJson("\"\\uD83D\\uDE00\"", v, error));
  EXPECT_EQ(v.string, "\xF0\x9F\x98\x80");
  JsonValue kept = JsonValue::makeString("keep");
  EXPECT_FALSE(ParseJson("[", kept, error));
  EXPECT_EQ(kept.string, "keep");
  ASSERT_TRUE(ParseJson("01", v, error) == false);  // "1" is left behind
}

TEST(Json, WriterIsCompactSortedAndShortest) {
  JsonValue::Object_t o;
  // Inserted as b, then a, to show that the output follows key order. 1e21 is beyond 2^53 and
  // keeps its exponent, while -0.0 takes the integer path and loses its sign.
  o["b"] = JsonValue::makeNumber(1);
  o["a"] = JsonValue::makeArray({JsonValue::makeBool(true), JsonValue(), JsonValue::makeNumber(0.1),
                                 JsonValue::makeNumber(1e21), JsonValue::makeNumber(-0.0)});
  EXPECT_EQ(WriteJson(JsonValue::makeObject(o)), "{\"a\":[true,null,0.1,1e+21,0],\"b\":1}");
  EXPECT_EQ(WriteJson(JsonValue::makeString("\t\x01\"\\/")), "\"\\t\\u0001\\\"\\\\/\"");
  EXPECT_EQ(WriteJson(JsonValue::makeNumber(1e-7)), "1e-07");
  // 2^53 itself is the largest value still written through the integer path.
  EXPECT_EQ(WriteJson(JsonValue::makeNumber(9007199254740992.0)), "9007199254740992");
}

TEST(Json, DeepNestingFailsWithoutExhaustingTheStack) {
  JsonValue v;
  std::string error;
  // The reader stops at the 66th bracket, so the recursion stays equally shallow however long the
  // text is.
  EXPECT_FALSE(ParseJson(std::string(1000000, '['), v, error));
  EXPECT_EQ(error, "nesting deeper than 64 at byte 65");
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(ParseJson(objects, v, error));
  // rfind from position 0 tests only how the message begins; the offset is left open here.
  EXPECT_EQ(error.rfind("nesting deeper than 64", 0), 0u) << error;
}

TEST(Json, MembersAreFoundByTheirDecodedNames) {
  JsonValue v;
  std::string error;
  ASSERT_TRUE(ParseJson(R"({"meta":{"k":"inner"},"x\"k":"escaped","\u006b":"outer"})", v, error)) << error;
  ASSERT_NE(v.member("k"), nullptr);
  EXPECT_EQ(v.member("k")->string, "outer");
  EXPECT_EQ(v.member("x\"k")->string, "escaped");
  EXPECT_EQ(v.member("meta")->member("k")->string, "inner");
  EXPECT_EQ(v.member("absent"), nullptr);
}

}  // namespace
