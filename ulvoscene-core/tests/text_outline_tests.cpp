// Text outlines: the seven-float records of a string in a font of the loaded
// file, their count, the lenient decoding and the refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "rive/text/font.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"
#include "text_outlines.h"

namespace ulvo {
namespace {
using namespace testing_scenes;

std::vector<uint8_t> dejaVuBytes() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An image asset (0) and the font (1), then an empty artboard.
std::vector<uint8_t> fontFile() {
  rivwriter::Writer w;
  w.object(23).end().object(105).stringProp(4, "img").end().object(106).bytesProp(212, {1, 2, 3}).end();
  w.object(141).stringProp(4, "font").end().object(106).bytesProp(212, dejaVuBytes()).end();
  w.object(1).stringProp(4, "artboard").doubleProp(7, 100).doubleProp(8, 100).end();
  return w.bytes();
}

size_t verbRecords(const std::vector<float>& floats) {
  size_t verbs = 0;
  for (size_t i = 0; i < floats.size(); i += 7) verbs += floats[i] != 9;
  return verbs;
}

TEST(TextOutlines, RecordsAreSevenFloatsPerGlyphAndVerb) {
  auto font = rive::Font::decode(dejaVuBytes());
  ASSERT_NE(font, nullptr);
  const std::vector<float> two = textOutlines(font.get(), "Hi", 20);
  ASSERT_EQ(two.size() % 7, 0u);
  // 7 × (2 + verbs), the glyph numbers 0 and 1, the second after the first.
  EXPECT_EQ(two.size(), 7 * (2 + verbRecords(two)));
  EXPECT_EQ(two[0], 9.0f);
  EXPECT_EQ(two[1], 0.0f);
  size_t second = 7;
  while (two[second] != 9) second += 7;
  EXPECT_EQ(two[second + 1], 1.0f);
  EXPECT_NEAR(two[second + 3], two[2], 1e-4f);  // x of the second is the first's advance
  // A space has no outline: one glyph record.
  EXPECT_EQ(textOutlines(font.get(), " ", 20).size(), 7u);
  EXPECT_TRUE(textOutlines(font.get(), "", 20).empty());
  // Right to left: the first logical glyph lies at the right end of its run.
  const std::vector<float> rtl = textOutlines(font.get(), "\u05e9\u05dc", 20);
  std::vector<float> xs;
  for (size_t i = 0; i < rtl.size(); i += 7)
    if (rtl[i] == 9) xs.push_back(rtl[i + 3]);
  ASSERT_EQ(xs.size(), 2u);
  EXPECT_GT(xs[0], xs[1]);
}

TEST(TextOutlines, LenientDecodingStaysInUnicode) {
  struct Case {
    std::string bytes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},
      {"\x80z", {0x80, 'z'}},                // a stray continuation stands for itself
      {"\xE2\x82z", {0x82, 'z'}},            // cut short: the bits so far
      {"\xF7\xBF\xBF\xBF", {0xFFFD}},        // 0x1FFFFF is past Unicode
      {"\xED\xA0\x80", {0xD800}},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeLenientUtf8(c.bytes), c.expected) << c.bytes;
}

TEST(TextOutlines, TheExportAnswersTheSizeAndCopiesOnlyWhenItFits) {
  Engine engine;
  ASSERT_EQ(engine.load(fontFile()), 0);
  const uint32_t count = UlvoScene_TextOutlines(engine, 1, "Hi", 20, nullptr, 0);
  ASSERT_GT(count, 14u);
  EXPECT_EQ(count % 7, 0u);
  std::vector<float> out(count, -7.0f);
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 1, "Hi", 20, out.data(), count - 1), count);
  EXPECT_EQ(out[0], -7.0f);  // one float short: nothing written
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 1, "Hi", 20, out.data(), count), count);
  EXPECT_EQ(out[0], 9.0f);
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 0, "Hi", 20, nullptr, 0), 0u);  // an image asset
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 2, "Hi", 20, nullptr, 0), 0u);  // out of range
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 1, nullptr, 20, nullptr, 0), 0u);
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 1, "", 20, nullptr, 0), 0u);
  EXPECT_EQ(UlvoScene_TextOutlines(nullptr, 1, "Hi", 20, nullptr, 0), 0u);
  EXPECT_EQ(UlvoScene_TextOutlines(engine, 1, "Hi", -5, nullptr, 0), 0u);  // no glyphs at a negative size
}

}  // namespace
}  // namespace ulvo
