// The text engine and text objects: bidirectional lines by cluster
// positions, line breaking, boundaries, decoding, and texts of small files
// drawn (with bad input that must draw safely or not at all).
#include "text_support.hpp"
#include "rive/text/text_value_run.hpp"
#include <cmath>
#include <hb.h>

namespace {
using namespace rivetest;

rive::rcp<rive::Font> dejaVuFont() {
  static rive::rcp<rive::Font> font = rive::Font::decode(dejaVu());
  return font;
}

rive::ShapedText shape(const std::string& utf8, float size = 20) {
  std::vector<uint32_t> cps;
  rive::appendUtf8(utf8, cps);
  rive::TextRun run;
  run.font = dejaVuFont();
  run.size = size;
  run.length = static_cast<uint32_t>(cps.size());
  return rive::shapeText(std::move(cps), {run});
}

// The x of the first glyph of each cluster on the first line.
std::map<uint32_t, float> clusterX(const rive::TextLine& line) {
  std::map<uint32_t, float> x;
  for (const rive::LineGlyph& g : line.glyphs) x.emplace(g.run->clusters[g.index], line.x + g.x);
  return x;
}

TEST(TextEngine, MixedDirectionLinesPlaceClustersInVisualOrder) {
  struct Case {
    const char* name;
    std::string rtl;
    uint32_t rtlLength;
  } cases[] = {{"Hebrew", "\u05e9\u05dc\u05d5\u05dd", 4}, {"Arabic", "\u0645\u0631\u062d\u0628\u0627", 5}};
  for (const Case& c : cases) {
    ASSERT_NE(dejaVuFont(), nullptr);
    const rive::ShapedText shaped = shape("abc " + c.rtl + " def");
    ASSERT_EQ(shaped.paragraphs.size(), 1u) << c.name;
    EXPECT_EQ(shaped.paragraphs[0].baseLevel, 0) << c.name;
    const auto lines = rive::layoutText(shaped, {});
    ASSERT_EQ(lines[0].lines.size(), 1u) << c.name;
    auto x = clusterX(lines[0].lines[0]);
    const uint32_t rtlStart = 4, rtlEnd = 4 + c.rtlLength, d = rtlEnd + 1;
    // Logical order left to right for the Latin words ...
    EXPECT_LT(x[0], x[1]) << c.name;
    EXPECT_LT(x[1], x[2]) << c.name;
    EXPECT_LT(x[d], x[d + 1]) << c.name;
    // ... right to left inside the other script, which sits between them.
    for (uint32_t i = rtlStart; i + 1 < rtlEnd; i++)
      if (x.count(i) && x.count(i + 1)) {
        EXPECT_GT(x[i], x[i + 1]) << c.name << " cluster " << i;
      }
    for (uint32_t i = rtlStart; i < rtlEnd; i++)
      if (x.count(i)) {
        EXPECT_GT(x[i], x[2]) << c.name;
        EXPECT_LT(x[i], x[d]) << c.name;
      }
  }
}

TEST(TextEngine, RightToLeftParagraphsPutLaterLatinWordsToTheLeft) {
  const rive::ShapedText shaped = shape("\u05e9\u05dc\u05d5\u05dd abc");
  ASSERT_EQ(shaped.paragraphs.size(), 1u);
  EXPECT_EQ(shaped.paragraphs[0].baseLevel, 1);
  auto x = clusterX(rive::layoutText(shaped, {})[0].lines[0]);
  EXPECT_LT(x[5], x[6]);  // abc still reads left to right
  EXPECT_LT(x[7], x[3]);  // and lies left of the Hebrew word
  EXPECT_LT(x[3], x[0]);  // whose first letter is rightmost
}

TEST(TextEngine, LinesBreakAtWordsAndLongWordsAtGraphemes) {
  const rive::ShapedText shaped = shape("hello world again");
  const float wordWidth = rive::widestLine(rive::layoutText(shape("hello"), {}));
  rive::LayoutOptions options;
  options.width = wordWidth * 1.5f;
  auto lines = rive::layoutText(shaped, options);
  ASSERT_EQ(lines[0].lines.size(), 3u);
  EXPECT_EQ(lines[0].lines[1].start, 6u);
  EXPECT_EQ(lines[0].lines[2].start, 12u);
  for (const rive::TextLine& line : lines[0].lines) EXPECT_LE(line.width, options.width);
  // No room at all: a line per grapheme, never an empty line and no hang.
  options.width = 0;
  lines = rive::layoutText(shape("abc"), options);
  EXPECT_EQ(lines[0].lines.size(), 3u);
  // Words kept whole overflow on lines of their own.
  options.width = wordWidth / 2;
  options.wordBreak = rive::TextWordBreak::keepWords;
  lines = rive::layoutText(shaped, options);
  EXPECT_EQ(lines[0].lines.size(), 3u);
  // Hard breaks make paragraphs; a trailing one an empty last paragraph.
  EXPECT_EQ(shape("a\nb\r\nc\n").paragraphs.size(), 4u);
}

TEST(TextEngine, AlignmentPlacesLinesInTheWidth) {
  const rive::ShapedText shaped = shape("hi");
  rive::LayoutOptions options;
  options.width = 200;
  for (auto [align, expected] :
       {std::pair{rive::TextAlign::left, 0.0f}, {rive::TextAlign::right, 1.0f}, {rive::TextAlign::center, 0.5f}}) {
    options.align = align;
    const std::vector<rive::LaidOutParagraph> paragraphs = rive::layoutText(shaped, options);
    const rive::TextLine& line = paragraphs[0].lines[0];
    EXPECT_NEAR(line.x, (200 - line.width) * expected, 1e-3f);
  }
}

TEST(TextEngine, Utf8DecodingIsLenientAndStaysInUnicode) {
  struct Case {
    std::string bytes;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},       {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xED\xA0\x80z", {0xFFFD, 'z'}},  // a lone surrogate, encoded
      {"\xF4\x90\x80\x80", {0xFFFD}},    // past U+10FFFF
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},    // overlong
      {"\xE2\x82", {0xFFFD, 0xFFFD}},    // cut short
      {"\xE2(x", {0xFFFD, '(', 'x'}},    // a bad continuation is kept
      {std::string("a\0b", 3), {'a'}},   // stops at NUL
      {"\xFF\xFE", {0xFFFD, 0xFFFD}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> out;
    rive::appendUtf8(c.bytes, out);
    EXPECT_EQ(out, c.expected) << c.bytes;
    for (uint32_t cp : out) EXPECT_LE(cp, 0x10FFFFu);
  }
  EXPECT_EQ(rive::encodeUtf8({0x1F600, 'a', 0xD800}),
            "\xF0\x9F\x98\x80"
            "a\xEF\xBF\xBD");
}

TEST(TextEngine, GraphemeAndWordBoundaries) {
  std::vector<uint32_t> text;
  rive::appendUtf8("e\u0301x\U0001F468\u200D\U0001F469\u200D\U0001F467!", text);
  ASSERT_EQ(text.size(), 9u);
  EXPECT_EQ(rive::nextGrapheme(text, 0), 2u);      // e with its combining acute
  EXPECT_EQ(rive::previousGrapheme(text, 8), 3u);  // the whole family sequence
  EXPECT_EQ(rive::nextGrapheme(text, 3), 8u);
  EXPECT_EQ(rive::previousGrapheme(text, 0), 0u);
  EXPECT_EQ(rive::nextGrapheme(text, 9), 9u);
  std::vector<uint32_t> words;
  rive::appendUtf8("hello, big world", words);
  EXPECT_EQ(rive::nextWord(words, 0), 5u);
  EXPECT_EQ(rive::nextWord(words, 5), 10u);
  EXPECT_EQ(rive::previousWord(words, 16), 11u);
  EXPECT_EQ(rive::previousWord(words, 11), 7u);
}

TEST(Fonts, BytesThatAreNoFontGiveNoFont) {
  const std::vector<uint8_t> font = dejaVu();
  ASSERT_FALSE(font.empty());
  std::vector<std::vector<uint8_t>> bad = {{},
                                           {1, 2, 3, 4},
                                           std::vector<uint8_t>(4096, 0xAB),
                                           std::vector<uint8_t>(font.begin(), font.begin() + 12),
                                           std::vector<uint8_t>(font.begin(), font.begin() + 300)};
  for (const auto& bytes : bad) EXPECT_EQ(rive::Font::decode(bytes), nullptr) << bytes.size();
  // Cut in the glyph data: what loads answers outlines without crashing.
  auto half = rive::Font::decode(std::vector<uint8_t>(font.begin(), font.begin() + font.size() / 2));
  if (half != nullptr) {
    for (uint32_t g = 0; g < 3000; g += 7) EXPECT_TRUE(half->glyphPath(g).isFinite());
  }
  auto whole = rive::Font::decode(font);
  ASSERT_NE(whole, nullptr);
  EXPECT_GT(whole->ascent(), 0.5f);
  EXPECT_FALSE(whole->glyphPath(36).empty());
  // CFF outlines (Cantarell) come out as curves too, and other axis values
  // of a font without axes change nothing.
  auto cff = rive::Font::decode(readFile("/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf"));
  ASSERT_NE(cff, nullptr);
  hb_codepoint_t a = 0;
  ASSERT_TRUE(hb_font_get_nominal_glyph(cff->hbFont(), 'a', &a));
  const rive::RawPath& outline = cff->glyphPath(a);
  EXPECT_FALSE(outline.empty());
  EXPECT_TRUE(outline.isFinite());
  auto varied = cff->withAxes({{HB_TAG('w', 'g', 'h', 't'), 700}});
  EXPECT_EQ(varied->glyphPath(a), outline);
}

TEST(TextObject, DrawsItsGlyphOutlinesWithItsFill) {
  TextFixture fixture;
  fixture.runs = {"Hi ", "there"};
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]->transform, rive::Mat2D(1, 0, 0, 1, 10, 20));
  EXPECT_EQ(paths[0]->paint.color, 0xFF000000u);
  // autoWidth: one line, the box as wide as it, glyphs inside the box.
  const rive::AABB box = text->box(), glyphs = paths[0]->path.bounds();
  EXPECT_GT(box.width(), 40.0f);
  EXPECT_GE(glyphs.minX, box.minX - 1);
  EXPECT_LE(glyphs.maxX, box.maxX + 1);
  EXPECT_GE(glyphs.minY, box.minY);
  EXPECT_LE(glyphs.maxY, box.maxY);
  // A cap height of DejaVu is 0.73 em: 'H' spans about 14.6 of 20.
  EXPECT_NEAR(glyphs.height(), 0.76f * 20, 1.5f);
}

TEST(TextObject, AnUnchangedTextIsNotShapedAgain) {
  auto drawn = importAndDraw(TextFixture().writer());
  ASSERT_TRUE(drawn->artboard);
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->shapeCount(), 1u);
  drawn->artboard->advance(0.1f);
  text->markShapeDirty();
  drawn->artboard->advance(0.1f);
  EXPECT_EQ(text->shapeCount(), 1u);
  text->runs()[0]->text("Changed");
  drawn->artboard->advance(0.1f);
  EXPECT_EQ(text->shapeCount(), 2u);
  // A box change lays out again but does not shape.
  text->sizingValue(1);
  text->width(30);
  drawn->artboard->advance(0.1f);
  EXPECT_EQ(text->shapeCount(), 2u);
  EXPECT_GT(text->lines()[0].lines.size(), 1u);
}

TEST(TextObject, OverflowModesInAFixedBox) {
  TextFixture fixture;
  fixture.sizing = 2;
  fixture.width = 100;
  fixture.height = 30;  // about one line of 20 px DejaVu (23.3)
  fixture.runs = {"one two three four five six"};
  size_t otherClips = 0;  // the artboard's own
  for (uint32_t overflow : {0u, 1u, 2u, 3u, 4u}) {
    fixture.overflow = overflow;
    auto drawn = importAndDraw(fixture.writer());
    ASSERT_TRUE(drawn->artboard);
    rive::Text* text = firstText(drawn->artboard.get());
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->lines()[0].lines.size(), 2u);
    ASSERT_EQ(text->stylePaths().size(), 1u);
    const rive::AABB glyphs = text->stylePaths()[0].path.bounds();
    size_t clips = 0;
    for (const DrawCommand& c : drawn->renderer.commands) clips += c.kind == DrawCommand::Kind::clip;
    switch (overflow) {
      case 0:
        EXPECT_GT(glyphs.maxY, 40.0f);
        otherClips = clips;
        break;  // everything draws
      case 1:
        EXPECT_LE(glyphs.maxY, 30.0f);
        break;  // only whole lines in the box
      case 2:
        EXPECT_EQ(clips, otherClips + 1);
        EXPECT_GT(glyphs.maxY, 30.0f);
        break;
      case 3:
        EXPECT_TRUE(text->lines()[0].lines[0].ellipsis);
        EXPECT_LE(glyphs.maxY, 30.0f);
        break;
      case 4:
        EXPECT_LT(text->placement()[0], 1.0f);
        EXPECT_LE(glyphs.maxY, 30.5f);
        break;
    }
    EXPECT_EQ(text->box().width(), 100.0f);
  }
}

TEST(TextObject, BadInputDrawsSafelyOrNotAtAll) {
  struct Case {
    const char* name;
    TextFixture fixture;
    bool draws;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, bool draws, auto change) {
    TextFixture f;
    change(f);
    cases.push_back({name, f, draws});
  };
  add("a non-font", false, [](TextFixture& f) { f.font = std::vector<uint8_t>(2000, 7); });
  add("a truncated font", false, [](TextFixture& f) { f.font.resize(200); });
  add("a negative font size", false, [](TextFixture& f) { f.fontSize = -12; });
  add("a NaN font size", false, [](TextFixture& f) { f.fontSize = NAN; });
  add("a NaN line height", true, [](TextFixture& f) { f.lineHeight = NAN; });
  add("a zero-width box", true, [](TextFixture& f) {
    f.sizing = 1;
    f.width = 0;
    f.runs = {"wrap me please"};
  });
  add("a fixed box of NaN", true, [](TextFixture& f) {
    f.sizing = 2;
    f.width = NAN;
    f.height = NAN;
  });
  add("invalid UTF-8 and lone surrogates", true, [](TextFixture& f) {
    f.runs = {"\xED\xA0\x80\xFF\xC3", "ok\xF4\x90\x80\x80"};
  });
  add("a million characters", true, [](TextFixture& f) {
    f.runs = {std::string(1000000, 'a')};
    f.sizing = 2, f.width = 300, f.height = 100, f.overflow = 1;
  });
  for (const Case& c : cases) {
    auto drawn = importAndDraw(c.fixture.writer());
    ASSERT_TRUE(drawn->artboard) << c.name << drawn->outcome.errors;
    EXPECT_EQ(drawn->renderer.balance(), 0) << c.name;
    const auto paths = drawn->renderer.paths();
    EXPECT_EQ(!paths.empty(), c.draws) << c.name;
    for (const DrawCommand* p : paths) EXPECT_TRUE(p->path.isFinite()) << c.name;
    rive::Text* text = firstText(drawn->artboard.get());
    ASSERT_NE(text, nullptr);
    EXPECT_LE(text->shaped().codePoints.size(), rive::kMaxTextCodePoints) << c.name;
    for (uint32_t cp : text->shaped().codePoints) ASSERT_LE(cp, 0x10FFFFu) << c.name;
  }
}
}  // namespace
