// Style references: runs that name a global style paint with the style paint
// of a style artboard, instanced for the host artboard's instance, and the
// style's changes reach the text.
#include "text_support.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/artboard.hpp"
#include "rive/text/text_style.hpp"
#include "rive/text/text_style_global.hpp"
#include "rive/text/text_style_paint.hpp"
#include "rive/text/text_value_run.hpp"

namespace {
using namespace rivetest;

enum : uint16_t {
  tTextStyleGlobal = 1101,
  kStyleArtboardId = 493,
  kDefaultStateMachine = 236,
  tStateMachine = 53,
  tLayer = 57,
  tAnimationState = 61,
  tAnyState = 62,
  tEntryState = 63,
  tExitState = 64,
  tTransition = 65,
  kSmName = 138,
  kAnimationId = 149,
  kStateTo = 151,
};
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

// Artboard 0 holds a text whose run names object `runStyle`: 2 is a global
// style naming artboard `styleArtboard`, 3 a local style in green. Artboard
// 1 is a style artboard: a style paint of size 30 in red, and (when `loop`)
// a text with a global style naming artboard 0 back.
// When `animated`, the style artboard's default state machine plays an
// animation of its style's font size from 30 to 60 over one second.
rivwriter::Writer styledFile(uint32_t runStyle, uint32_t styleArtboard = 1, bool loop = false, bool animated = false) {
  rivwriter::Writer w;
  w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
  w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
  w.object(tArtboard).stringProp(kName, "host").doubleProp(kWidth, 500).doubleProp(kHeight, 500).end();
  w.object(tText).uintProp(kParent, 0).doubleProp(kNodeX, 10).doubleProp(kNodeY, 20).end();
  w.object(tTextStyleGlobal).uintProp(kParent, 1).uintProp(kStyleArtboardId, styleArtboard).end();
  w.object(tTextStylePaint).uintProp(kParent, 1).doubleProp(kFontSize, 10).uintProp(kFontAssetId, 0).end();
  w.object(tFill).uintProp(kParent, 3).end();
  w.object(tSolidColor).uintProp(kParent, 4).colorProp(kColor, kGreen).end();
  w.object(tTextValueRun).uintProp(kParent, 1).uintProp(kStyleId, runStyle).stringProp(kRunText, "HH").end();
  w.object(tArtboard).stringProp(kName, "style").doubleProp(kWidth, 100).doubleProp(kHeight, 100);
  if (animated) w.uintProp(kDefaultStateMachine, 0);
  w.end();
  w.object(tTextStylePaint).uintProp(kParent, 0).doubleProp(kFontSize, 30).uintProp(kFontAssetId, 0).end();
  w.object(tFill).uintProp(kParent, 1).end();
  w.object(tSolidColor).uintProp(kParent, 2).colorProp(kColor, kRed).end();
  if (loop) {
    w.object(tText).uintProp(kParent, 0).end();
    w.object(tTextStyleGlobal).uintProp(kParent, 4).uintProp(kStyleArtboardId, 0).end();
    w.object(tTextValueRun).uintProp(kParent, 4).uintProp(kStyleId, 5).stringProp(kRunText, "x").end();
  }
  if (animated) {
    w.object(tLinearAnimation)
        .stringProp(kAnimName, "grow")
        .uintProp(kFps, 60)
        .uintProp(kDuration, 60)
        .end()
        .object(tKeyedObject)
        .uintProp(kObjectId, 1)
        .end()
        .object(tKeyedProperty)
        .uintProp(kPropertyKey, kFontSize)
        .end()
        .object(tKeyFrameDouble)
        .uintProp(kFrame, 0)
        .uintProp(kInterpolation, 1)
        .doubleProp(kDoubleValue, 30)
        .end()
        .object(tKeyFrameDouble)
        .uintProp(kFrame, 60)
        .doubleProp(kDoubleValue, 60)
        .end();
    w.object(tStateMachine)
        .stringProp(kAnimName, "machine")
        .end()
        .object(tLayer)
        .stringProp(kSmName, "layer")
        .end()
        .object(tEntryState)
        .end()
        .object(tTransition)
        .uintProp(kStateTo, 3)
        .end()
        .object(tAnyState)
        .end()
        .object(tExitState)
        .end()
        .object(tAnimationState)
        .uintProp(kAnimationId, 0)
        .end();
  }
  return w;
}

rive::TextStyleGlobal* firstGlobal(rive::Artboard* artboard) {
  for (rive::Core* object : artboard->objects())
    if (object != nullptr && object->is<rive::TextStyleGlobal>()) return static_cast<rive::TextStyleGlobal*>(object);
  return nullptr;
}

TEST(TextStyles, AGlobalStylePaintsWithItsStyleArtboardsStyle) {
  auto drawn = importAndDraw(styledFile(2));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]->paint.color, kRed);
  // DejaVu's H is 0.729 em tall: at 30 units, about 21.9.
  EXPECT_NEAR(paths[0]->path.bounds().height(), 0.729f * 30, 0.5f);

  // The style artboard's instance: its style changes lay the text out again.
  rive::TextStyleGlobal* global = firstGlobal(drawn->artboard.get());
  ASSERT_NE(global, nullptr);
  ASSERT_NE(global->styleInstance(), nullptr);
  rive::TextStylePaint* style = rive::firstTextStylePaint(global->styleInstance());
  ASSERT_NE(style, nullptr);
  rive::Text* text = firstText(drawn->artboard.get());
  const float width = text->lines()[0].lines[0].width;
  const uint64_t shapes = text->shapeCount();
  style->fontSize(60);
  drawn->artboard->advance(0);
  EXPECT_EQ(text->shapeCount(), shapes + 1);
  EXPECT_NEAR(text->lines()[0].lines[0].width, 2 * width, 0.5f);
  // Nothing in this style artboard can differ between texts: another host
  // instance paints with the same shared instance.
  auto other = drawn->outcome.file->artboardDefault();
  other->advance(0);
  EXPECT_EQ(firstGlobal(other.get())->styleInstance(), global->styleInstance());
  EXPECT_EQ(rive::firstTextStylePaint(firstGlobal(other.get())->styleInstance())->fontSize(), 60);
}

TEST(TextStyles, AStyleArtboardsStateMachinePlaysInEachInstance) {
  auto drawn = importAndDraw(styledFile(2, 1, false, true));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::TextStyleGlobal* global = firstGlobal(drawn->artboard.get());
  ASSERT_NE(global, nullptr);
  ASSERT_NE(global->styleStateMachine(), nullptr);
  rive::Text* text = firstText(drawn->artboard.get());
  // The host's advances play the machine: half a second in, the size is
  // halfway from 30 to 60, and the glyphs of H are 0.729 em tall.
  drawn->artboard->advance(0.0f);
  drawn->artboard->advance(0.5f);
  drawn->artboard->advance(0.0f);
  EXPECT_NEAR(rive::firstTextStylePaint(global->styleInstance())->fontSize(), 45.0f, 1e-3f);
  ASSERT_EQ(text->stylePaths().size(), 1u);
  EXPECT_NEAR(text->stylePaths()[0].path.bounds().height(), 0.729f * 45, 0.5f);
  // Another host instance runs a machine of its own, from the start.
  auto other = drawn->outcome.file->artboardDefault();
  other->advance(0.0f);
  EXPECT_NE(firstGlobal(other.get())->styleStateMachine(), global->styleStateMachine());
  EXPECT_NEAR(rive::firstTextStylePaint(firstGlobal(other.get())->styleInstance())->fontSize(), 30.0f, 1e-3f);
  // A style artboard without a machine makes none.
  auto plain = importAndDraw(styledFile(2));
  EXPECT_EQ(firstGlobal(plain->artboard.get())->styleStateMachine(), nullptr);
}

TEST(TextStyles, RunsResolveLocalAndGlobalStylesAndNothingElse) {
  struct Case {
    uint32_t runStyle, styleArtboard;
    size_t paths;
    uint32_t color;
  } cases[] = {
      {3, 1, 1, kGreen},  // the local style
      {2, 1, 1, kRed},    // the global style
      {4, 1, 0, 0},       // a fill is no style
      {2, 0, 1, kGreen},  // naming its own artboard: its style, not instanced again
      {2, 7, 0, 0},       // or no artboard
  };
  for (const Case& c : cases) {
    auto drawn = importAndDraw(styledFile(c.runStyle, c.styleArtboard));
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const auto paths = drawn->renderer.paths();
    ASSERT_EQ(paths.size(), c.paths) << c.runStyle << " " << c.styleArtboard;
    if (c.paths > 0) {
      EXPECT_EQ(paths[0]->paint.color, c.color);
    }
  }
}

TEST(TextStyles, RunsCountTheirCodePointsAndOffsets) {
  TextFixture fixture;
  fixture.runs = {"ab", "c\u00e9d", "f", std::string("g\0hi", 4)};
  auto drawn = importAndDraw(fixture.writer());
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::Text* text = firstText(drawn->artboard.get());
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->runs().size(), 4u);
  const uint32_t lengths[] = {2, 3, 1, 1}, offsets[] = {0, 2, 5, 6};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(text->runs()[i]->length(), lengths[i]) << i;
    EXPECT_EQ(text->runs()[i]->offset(), offsets[i]) << i;
  }
  text->runs()[0]->text("\U0001F600");
  EXPECT_EQ(text->runs()[0]->length(), 1u);
  EXPECT_EQ(text->runs()[2]->offset(), 4u);
}

TEST(TextStyles, StyleArtboardsThatNameEachOtherStop) {
  auto drawn = importAndDraw(styledFile(2, 1, true));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  ASSERT_EQ(drawn->renderer.paths().size(), 1u);
  EXPECT_EQ(drawn->renderer.paths()[0]->paint.color, kRed);
}
}  // namespace
