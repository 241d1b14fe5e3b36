// UTF-8 and wide text, hex digits and FNV-1a against known values.
#include <gtest/gtest.h>

#include "fnv1a.h"
#include "hex.h"
#include "utf8.h"

using namespace ulvo::text;

// Covers each encoded length from one to four bytes and the highest code point, U+10FFFF. A
// surrogate and a value past the range must both give EF BF BD, the bytes of U+FFFD.
TEST(Utf8, EncodesEachLengthAndReplacesWhatIsNoCodePoint) {
  struct Case {
    char32_t c;
    std::string bytes;
  } cases[] = {{U'A', "A"},
               {0xE9, "\xC3\xA9"},
               {0x20AC, "\xE2\x82\xAC"},
               {0x1F600, "\xF0\x9F\x98\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"},
               {0xD800, "\xEF\xBF\xBD"},
               {0x110000, "\xEF\xBF\xBD"}};
  for (const Case& c : cases) {
    std::string out;
    appendUtf8(out, c.c);
    EXPECT_EQ(out, c.bytes) << std::hex << uint32_t(c.c);
  }
}

// One replacement is expected for each bad byte, not for each bad sequence: the three bytes of an
// encoded surrogate give three.
TEST(Utf8, DecodingReplacesIllFormedBytesOneByOne) {
  struct Case {
    std::string bytes;
    std::u32string expected;
    bool valid;
  } cases[] = {
      {"a\xC3\xA9"
       "b",
       U"a\u00E9b", true},
      {"\xF0\x9F\x98\x80", U"\U0001F600", true},
      {"\xC0\xAF", U"\uFFFD\uFFFD", false},                      // overlong '/'
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},            // a surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // past U+10FFFF
      {"\xE2\x82", U"\uFFFD\uFFFD", false},                      // cut short
      {"\x80x", U"\uFFFDx", false},
  };
  for (const Case& c : cases) {
    std::u32string decoded;
    bool sawInvalid = false;
    // decodeUtf8 moves `at` forward itself, by at least one byte, so the loop ends on bad input
    // too.
    for (size_t at = 0; at < c.bytes.size();) decoded += decodeUtf8(c.bytes, at, &sawInvalid);
    EXPECT_EQ(decoded, c.expected) << c.bytes;
    EXPECT_EQ(sawInvalid, !c.valid) << c.bytes;
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(Utf8, WideTextRoundTripsEveryPlane) {
  std::string text = "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::wstring wide = utf8ToWide(text);
  // wchar_t has 16 or 32 bits depending on the platform. With 16 the four characters take 1 + 1 +
  // 1 + 2 = 5 units.
  if (sizeof(wchar_t) == 2)
    EXPECT_EQ(wide.size(), 5u);  // the emoji is a surrogate pair
  else
    EXPECT_EQ(wide, std::wstring(L"x\u00E9\u20AC\U0001F600"));
  EXPECT_EQ(wideToUtf8(wide), text);
  bool sawInvalid = false;
  EXPECT_EQ(utf8ToWide("a\xFF", &sawInvalid), std::wstring(L"a\uFFFD"));
  EXPECT_TRUE(sawInvalid);
}

TEST(Hex, DigitValuesAndLowercaseText) {
  EXPECT_EQ(hexDigitValue('0'), 0);
  EXPECT_EQ(hexDigitValue('9'), 9);
  EXPECT_EQ(hexDigitValue('a'), 10);
  EXPECT_EQ(hexDigitValue('F'), 15);
  // Includes the direct neighbours of the accepted ranges: '/' and ':' around the digits, '@' and
  // '`' before the letters, 'G' and 'g' near their ends. The explicit length keeps the final zero
  // byte in the string.
  for (char c : std::string(" -gG/:@`\x00", 9)) EXPECT_EQ(hexDigitValue(c), -1) << int(c);
  EXPECT_EQ(hexLower(""), "");
  // The length is needed because the text starts with a zero byte; 0xFF checks that bytes are
  // shifted as unsigned values.
  EXPECT_EQ(hexLower(std::string("\x00\xFF\x5A", 3)), "00ff5a");
}

TEST(Fnv1a, PublishedVectors) {
  // The 64-bit FNV-1a test values of the algorithm's authors.
  EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8ull);
  // The pointer overload must agree with the string_view one.
  const uint8_t bytes[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(fnv1a64(bytes, 6), 0x85944171F73967E8ull);
  // Fails the build, not the run, if the hash stops being usable in constant expressions.
  static_assert(fnv1a64("a") == 0xAF63DC4C8601EC8Cull);
}
