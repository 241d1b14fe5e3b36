// Texts inside layouts through a participant: the size a text measures, the
// box the layout then gives it, where its box is placed, and a layout that
// follows when the text changes.
#include "text_support.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/layout_component.hpp"
#include "rive/text/text_value_run.hpp"
#include <cmath>

namespace {
using namespace rivetest;

enum LayoutKey : uint16_t {
  kLayoutStyleId = 494,
  kClip = 196,
  kFlexDirection = 598,
  kPaddingLeft = 512,
  kPaddingTop = 514,
  kPaddingLeftUnit = 617,
  kPaddingTopUnit = 619,
  kWidthSizing = 655,
  kHeightSizing = 656,
  kFixedWidth = 1066,
  kFixedHeight = 1067,
  kWidthUnit = 607,
  kHeightUnit = 608,
};
enum LayoutType : uint16_t { tLayoutStyle = 420, tParticipant = 1066 };

struct Participant {
  uint32_t widthSizing = 2, heightSizing = 2;
  float fixedWidth = 0, fixedHeight = 0;
};

// A 300 x 200 artboard laid out as a row with padding 10, holding the text
// (object 2) with its style (3), fill (4), colour (5), run (6) and
// participant (7).
rivwriter::Writer textInRow(const TextFixture& text, const Participant& p, float originX = 0) {
  rivwriter::Writer w;
  w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
  w.object(tContents).bytesProp(kAssetBytes, text.font).end();
  w.object(tArtboard)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, 300)
      .doubleProp(kHeight, 200)
      .uintProp(kLayoutStyleId, 1)
      .boolProp(kClip, false)
      .end();
  w.object(tLayoutStyle)
      .uintProp(kParent, 0)
      .uintProp(kFlexDirection, 2)
      .doubleProp(kPaddingLeft, 10)
      .uintProp(kPaddingLeftUnit, 1)
      .doubleProp(kPaddingTop, 10)
      .uintProp(kPaddingTopUnit, 1)
      .end();
  w.object(tText)
      .uintProp(kParent, 0)
      .uintProp(kSizing, text.sizing)
      .doubleProp(kTextWidth, text.width)
      .doubleProp(kTextHeight, text.height)
      .doubleProp(kTextOriginX, originX)
      .end();
  w.object(tTextStylePaint).uintProp(kParent, 2).doubleProp(kFontSize, text.fontSize).uintProp(kFontAssetId, 0).end();
  w.object(tFill).uintProp(kParent, 3).end();
  w.object(tSolidColor).uintProp(kParent, 4).colorProp(kColor, 0xFF000000).end();
  w.object(tTextValueRun).uintProp(kParent, 2).uintProp(kStyleId, 3).stringProp(kRunText, text.runs[0]).end();
  w.object(tParticipant)
      .uintProp(kParent, 2)
      .uintProp(kWidthSizing, p.widthSizing)
      .uintProp(kHeightSizing, p.heightSizing)
      .doubleProp(kFixedWidth, p.fixedWidth)
      .doubleProp(kFixedHeight, p.fixedHeight)
      .uintProp(kWidthUnit, 1)
      .uintProp(kHeightUnit, 1)
      .end();
  return w;
}

// The box the same text takes on its own, outside any layout.
rive::AABB ownBox(const TextFixture& text) {
  auto drawn = importAndDraw(text.writer());
  rive::Text* t = drawn->artboard ? firstText(drawn->artboard.get()) : nullptr;
  return t != nullptr ? t->box() : rive::AABB();
}

TEST(TextLayout, TheLayoutSizesTheBoxAsTheTextWouldSizeItself) {
  // Each participant sizing against the text that sizes itself the same
  // way on its own: hugging is its natural size, a fixed width wraps it
  // as an auto-height text of that width would, fixed both ways is a box.
  TextFixture hello;
  hello.runs = {"Hello world"};
  TextFixture wrapped = hello;
  wrapped.sizing = 1;
  wrapped.width = 60;
  const rive::AABB natural = ownBox(hello), narrow = ownBox(wrapped);
  ASSERT_GT(natural.width(), 60) << "the line must be wider than the fixed width";
  ASSERT_GT(narrow.height(), natural.height()) << "the fixed width must wrap the line";
  struct Case {
    const char* name;
    Participant participant;
    float originX;
    rive::TextSizing sizing;
    float width, height;
  } cases[] = {
      {"hugging both ways", {}, 0, rive::TextSizing::autoWidth, natural.width(), natural.height()},
      {"hugging, drawn about its centre", {}, 0.5f, rive::TextSizing::autoWidth, natural.width(), natural.height()},
      {"a fixed width", {0, 2, 60, 0}, 0, rive::TextSizing::autoHeight, 60, narrow.height()},
      {"fixed both ways", {0, 0, 80, 30}, 0, rive::TextSizing::fixed, 80, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawn = importAndDraw(textInRow(hello, c.participant, c.originX));
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    auto* text = static_cast<rive::Text*>(drawn->artboard->objects()[2]);
    auto* participant = static_cast<rive::LayoutParticipant*>(drawn->artboard->objects()[7]);
    EXPECT_TRUE(text->hasLayoutParticipant());
    EXPECT_EQ(text->effectiveSizing(), c.sizing);
    const rive::LayoutBounds& b = participant->layoutBounds();
    EXPECT_EQ(b.left, 10);
    EXPECT_EQ(b.top, 10);
    EXPECT_NEAR(b.width, c.width, 1e-3f);
    EXPECT_NEAR(b.height, c.height, 1e-3f);
    EXPECT_NEAR(text->box().width(), c.width, 1e-3f);
    EXPECT_NEAR(text->box().height(), c.height, 1e-3f);
    // The box's corner lands on the layout's, whatever the text's origin.
    const rive::AABB local = text->localBounds();
    expectNear(text->worldTransform() * rive::Vec2D(local.minX, local.minY), rive::Vec2D(10, 10));
  }
}

TEST(TextLayout, ALongerTextLaysTheRowOutAgain) {
  TextFixture hello;
  TextFixture longer = hello;
  longer.runs = {"Hello, hello"};
  auto drawn = importAndDraw(textInRow(hello, {}));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  auto* participant = static_cast<rive::LayoutParticipant*>(drawn->artboard->objects()[7]);
  EXPECT_NEAR(participant->layoutBounds().width, ownBox(hello).width(), 1e-3f);
  static_cast<rive::TextValueRun*>(drawn->artboard->objects()[6])->text("Hello, hello");
  drawn->artboard->advance(0);
  EXPECT_NEAR(participant->layoutBounds().width, ownBox(longer).width(), 1e-3f);
  EXPECT_GT(participant->layoutBounds().width, ownBox(hello).width());
}

TEST(TextLayout, ATextWithoutRunsMeasuresNothing) {
  TextFixture empty;
  empty.runs = {""};
  auto drawn = importAndDraw(textInRow(empty, {}));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::LayoutBounds& b = static_cast<rive::LayoutParticipant*>(drawn->artboard->objects()[7])->layoutBounds();
  EXPECT_EQ(b.width, 0);
  EXPECT_EQ(b.height, 0);
}

}  // namespace

namespace {
// A 400 x 200 artboard holding a fixed 150 x 80 layout component (2) whose
// direct child is a text (4) without a participant; a second text (9) sits
// directly on the artboard.
rivwriter::Writer textInLayout(const std::string& run) {
  rivwriter::Writer w;
  w.object(23).end().object(tFontAsset).stringProp(kName, "font").end();
  w.object(tContents).bytesProp(kAssetBytes, dejaVu()).end();
  w.object(tArtboard)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, 400)
      .doubleProp(kHeight, 200)
      .uintProp(kLayoutStyleId, 1)
      .boolProp(kClip, false)
      .end();
  w.object(tLayoutStyle).uintProp(kParent, 0).end();  // 1
  w.object(409).uintProp(kParent, 0).uintProp(kLayoutStyleId, 3).doubleProp(kWidth, 150).doubleProp(kHeight, 80).end();
  w.object(tLayoutStyle).uintProp(kParent, 2).end();  // 3
  for (uint32_t parent : {2u, 0u}) {
    const uint32_t at = parent == 2 ? 4 : 9;
    w.object(tText).uintProp(kParent, parent).end();
    w.object(tTextStylePaint).uintProp(kParent, at).doubleProp(kFontSize, 20).uintProp(kFontAssetId, 0).end();
    w.object(tFill).uintProp(kParent, at + 1).end();
    w.object(tSolidColor).uintProp(kParent, at + 2).colorProp(kColor, 0xFF000000).end();
    w.object(tTextValueRun).uintProp(kParent, at).uintProp(kStyleId, at + 1).stringProp(kRunText, run).end();
  }
  return w;
}

size_t lineCount(const rive::Text* text) {
  size_t count = 0;
  for (const auto& paragraph : text->lines()) count += paragraph.lines.size();
  return count;
}

TEST(TextLayout, ALayoutComponentGivesItsSizeToATextWithoutAParticipant) {
  auto drawn = importAndDraw(textInLayout("words that wrap inside the layout box"));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  auto* inLayout = static_cast<rive::Text*>(drawn->artboard->objects()[4]);
  auto* onArtboard = static_cast<rive::Text*>(drawn->artboard->objects()[9]);
  ASSERT_TRUE(inLayout->is<rive::Text>() && onArtboard->is<rive::Text>());
  // The layout's 150 wraps the text; on the artboard it keeps one line.
  EXPECT_GT(lineCount(inLayout), 2u);
  EXPECT_LE(rive::widestLine(inLayout->lines()), 150.0f);
  EXPECT_EQ(lineCount(onArtboard), 1u);
  EXPECT_GT(rive::widestLine(onArtboard->lines()), 300.0f);
  // A wider layout wraps it again at the new width.
  auto* layout = static_cast<rive::LayoutComponent*>(drawn->artboard->objects()[2]);
  layout->width(800);
  drawn->artboard->advance(0);
  EXPECT_EQ(lineCount(inLayout), 1u);
}
}  // namespace
