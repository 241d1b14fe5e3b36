// Text outlines: the seven-float records of a string in a font of the loaded
// file, their count, the lenient decoding and the refusals.
#include <gtest/gtest.h>

#include "rive/text/font.hpp"
#include "rive/text/text.hpp"
#include "rive/text/text_value_run.hpp"
#include <cmath>
#include "rivwriter/riv_writer.hpp"
#include "test_scenes.h"
#include "text_outlines.h"

namespace ulvo {
namespace {
using namespace testing_scenes;

// An image asset (0) and the font (1), then an empty artboard.
std::vector<uint8_t> fontFile() {
  rivwriter::Writer w;
  w.object(23).end().object(105).stringProp(4, "img").end().object(106).bytesProp(212, {1, 2, 3}).end();
  w.object(141).stringProp(4, "font").end().object(106).bytesProp(212, dejaVu()).end();
  w.object(1).stringProp(4, "artboard").doubleProp(7, 100).doubleProp(8, 100).end();
  return w.bytes();
}

size_t verbRecords(const std::vector<float>& floats) {
  size_t verbs = 0;
  for (size_t i = 0; i < floats.size(); i += 7) verbs += floats[i] != 9;
  return verbs;
}

TEST(TextOutlines, RecordsAreSevenFloatsPerGlyphAndVerb) {
  auto font = rive::Font::decode(dejaVu());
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
      {"a\xC3\xA9", {'a', 0xE9}},     {"\x80z", {0x80, 'z'}},  // a stray continuation stands for itself
      {"\xE2\x82z", {0x82, 'z'}},                              // cut short: the bits so far
      {"\xF7\xBF\xBF\xBF", {0xFFFD}},                          // 0x1FFFFF is past Unicode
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

namespace ulvo {
namespace {
using namespace testing_scenes;

struct SqueezeText {
  uint32_t sizing = 2, wrap = 1, overflow = 4;
  float width = 1000, height = 100;
  bool animateWidth = false;
  bool participant = false;  // a layout participant of its own, sized fixed
  bool inLayout = false;     // inside a styled layout component
  uint16_t bindKey = 0;      // a data bind on this text property, from a number
  uint32_t bindFlags = 0;
};

// One text "title" (object 1, or 3 inside the layout) at 20 px: a style with
// a fill, one run.
std::vector<uint8_t> squeezeFile(const SqueezeText& t) {
  rivwriter::Writer w;
  w.object(23).end().object(141).stringProp(4, "font").end().object(106).bytesProp(212, dejaVu()).end();
  if (t.bindKey != 0) w.object(435).stringProp(557, "main").end().object(431).stringProp(557, "n").end();
  w.object(1).stringProp(4, "artboard").doubleProp(7, 500).doubleProp(8, 500).end();
  const uint32_t at = t.inLayout ? 3 : 1;
  if (t.inLayout) {
    w.object(409).uintProp(5, 0).uintProp(494, 2).doubleProp(7, 400).doubleProp(8, 200).end();
    w.object(420).uintProp(5, 1).end();
  }
  w.object(134)
      .stringProp(4, "title")
      .uintProp(5, t.inLayout ? 1 : 0)
      .uintProp(284, t.sizing)
      .uintProp(683, t.wrap)
      .uintProp(287, t.overflow)
      .doubleProp(285, t.width)
      .doubleProp(286, t.height)
      .end();
  if (t.bindKey != 0) w.object(447).uintProp(586, t.bindKey).bytesProp(588, {0, 0}).uintProp(587, t.bindFlags).end();
  w.object(137).uintProp(5, at).doubleProp(274, 20).uintProp(279, 0).end();
  w.object(20).uintProp(5, at + 1).end().object(18).uintProp(5, at + 2).colorProp(37, 0xFF000000).end();
  w.object(135).uintProp(5, at).uintProp(272, at + 1).stringProp(268, "A title that is long").end();
  if (t.participant)
    w.object(1066)
        .uintProp(5, at)
        .uintProp(655, 0)
        .uintProp(656, 0)
        .doubleProp(1066, t.width)
        .doubleProp(1067, t.height)
        .end();
  if (t.animateWidth) {
    w.object(31).stringProp(55, "a").end().object(25).uintProp(51, 1).end().object(26).uintProp(53, 285).end();
    w.object(30).doubleProp(70, 50).end();
  }
  return w.bytes();
}

std::string report(UlvoSceneEngine* engine) {
  const int32_t size = UlvoScene_TextSqueezeReport(engine, nullptr, 0);
  std::string text(size > 0 ? size_t(size) : 1, '\0');
  EXPECT_EQ(UlvoScene_TextSqueezeReport(engine, text.data(), size), size);
  return text.c_str();
}

TEST(TextSqueeze, CompressesDownToTheMinimumScale) {
  Engine engine;
  ASSERT_EQ(engine.load(squeezeFile({})), 0);
  float natural = 0, height = 0;
  ASSERT_EQ(UlvoScene_TextNaturalSize(engine, 1, &natural, &height), 1);
  EXPECT_GT(natural, 100.0f);
  EXPECT_GT(height, 20.0f);
  EXPECT_EQ(UlvoScene_TextNaturalSize(engine, 0, &natural, &height), 0);  // the artboard is no text
  // 150 units of text in a box of 100.
  SqueezeText t;
  t.width = natural / 1.5f;
  for (auto [minimum, expected] : {std::pair{0.7f, 0.7f}, {0.5f, 2.0f / 3.0f}, {1.0f, 1.0f}, {0.001f, 2.0f / 3.0f}}) {
    Engine e;
    UlvoScene_AddTextSqueeze(e, "title", minimum);
    UlvoScene_AddTextSqueeze(e, "", minimum);  // ignored
    ASSERT_EQ(e.load(squeezeFile(t)), 0);
    EXPECT_NEAR(UlvoScene_TextSqueezeFactor(e, "title"), expected, 1e-4f) << minimum;
    EXPECT_EQ(report(e), "");
    ASSERT_EQ(e->textSqueezes.size(), 1u);
    rive::Text* text = e->textSqueezes[0].text;
    EXPECT_NEAR(text->width(), t.width / expected, 1e-2f);
    EXPECT_NEAR(text->scaleX(), expected, 1e-5f);
  }
}

TEST(TextSqueeze, EachRefusalNamesItsReason) {
  SqueezeText autoWidth, wraps, visible, animated, participant, inLayout, boundWidth, boundScale, writesSizing,
      writesOrigin;
  autoWidth.sizing = 0;
  wraps.wrap = 0;
  visible.overflow = 0;
  animated.animateWidth = true;
  participant.participant = true;
  inLayout.inLayout = true;
  boundWidth.bindKey = 285;
  boundScale.bindKey = 16;
  writesSizing.bindKey = 284;
  writesSizing.bindFlags = 2;  // two-way
  writesOrigin.bindKey = 377;
  writesOrigin.bindFlags = 1;  // to the source
  struct Case {
    SqueezeText text;
    std::string name;
    float minimum;
    std::string expected;
  } cases[] = {
      {autoWidth, "title", 0.7f, "title: its box is not a fixed size"},
      {wraps, "title", 0.7f, "title: it wraps (squeeze is for one line)"},
      {visible, "title", 0.7f, "title: its overflow is not Fit"},
      {animated, "title", 0.7f, "title: an animation keys its width or scaleX"},
      {participant, "title", 0.7f, "title: a parent layout sizes it"},
      {inLayout, "title", 0.7f, "title: a parent layout sizes it"},
      {boundWidth, "title", 0.7f, "title: a data binding sets its width or scaleX"},
      {boundScale, "title", 0.7f, "title: a data binding sets its width or scaleX"},
      {writesSizing, "title", 0.7f,
       "title: a data binding writes its sizing, trim or origin back (squeeze sets them while it measures)"},
      {writesOrigin, "title", 0.7f,
       "title: a data binding writes its sizing, trim or origin back (squeeze sets them while it measures)"},
      {{}, "title", 1.5f, "title: minScale is not between 0 and 1"},
      {{}, "title", NAN, "title: minScale is not between 0 and 1"},
      {{}, "title", 0.0f, "title: minScale is not between 0 and 1"},
      {{}, "nothing", 0.7f, "nothing: no text of that name"},
      {{}, "card/title", 0.7f, "card/title: no text of that name"},
  };
  for (const Case& c : cases) {
    Engine engine;
    UlvoScene_AddTextSqueeze(engine, c.name.c_str(), c.minimum);
    UlvoScene_AddTextSqueeze(engine, "other", 0.5f);
    ASSERT_EQ(engine.load(squeezeFile(c.text)), 0);
    EXPECT_EQ(report(engine), c.expected + "; other: no text of that name");
    EXPECT_EQ(UlvoScene_TextSqueezeFactor(engine, c.name.c_str()), -1.0f);
  }
  // The report is a string export: its size with the NUL, and nothing copied
  // into a buffer that cannot hold it.
  Engine engine;
  UlvoScene_AddTextSqueeze(engine, "nothing", 0.7f);
  ASSERT_EQ(engine.load(squeezeFile({})), 0);
  char small[8] = "xxxxxxx";
  EXPECT_EQ(UlvoScene_TextSqueezeReport(engine, small, 8), 30);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(UlvoScene_TextSqueezeReport(nullptr, small, 8), 0);
  // Cleared requests leave the current squeezes until the next load.
  UlvoScene_ClearTextSqueezes(engine);
  EXPECT_EQ(report(engine), "nothing: no text of that name");
  ASSERT_EQ(engine.load(squeezeFile({})), 0);
  EXPECT_EQ(report(engine), "");
}

TEST(TextSqueeze, MeasuresAgainOnlyWhenARunChanges) {
  Engine probe;
  ASSERT_EQ(probe.load(squeezeFile({})), 0);
  float natural = 0, height = 0;
  ASSERT_EQ(UlvoScene_TextNaturalSize(probe, 1, &natural, &height), 1);
  SqueezeText t;
  t.width = natural * 2;  // fits: no squeeze
  Engine engine;
  UlvoScene_AddTextSqueeze(engine, "title", 0.5f);
  ASSERT_EQ(engine.load(squeezeFile(t)), 0);
  EXPECT_EQ(UlvoScene_TextSqueezeFactor(engine, "title"), 1.0f);
  rive::Text* text = engine->textSqueezes[0].text;
  const uint64_t shapes = text->shapeCount();
  EXPECT_FALSE(engine->applyTextSqueezes(false));
  text->runs()[0]->text("A title that is long, long, long, long and longer still");
  EXPECT_TRUE(engine->applyTextSqueezes(false));
  EXPECT_LT(UlvoScene_TextSqueezeFactor(engine, "title"), 1.0f);
  EXPECT_GT(text->shapeCount(), shapes);
}

}  // namespace
}  // namespace ulvo
