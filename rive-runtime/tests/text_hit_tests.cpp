// Pointer hits on text runs: a listener makes a run a hit target, the text
// gives it its glyph boxes as it lays out, and the run answers points by its
// bounds and then by the outlines of its boxes.
#include "text_support.hpp"
#include "rive/animation/state_machine.hpp"
#include "rive/animation/state_machine_instance.hpp"
#include "rive/text/text_value_run.hpp"
#include <cmath>

namespace {
using namespace rivetest;

enum : uint16_t {
  tStateMachine = 53,
  tBoolInput = 59,
  tListener = 114,
  tBoolChange = 117,
  kSmName = 138,
  kMachineName = 55,
  kTargetId = 224,
  kListenerType = 225,
  kActionInput = 227,
  kBoolChangeValue = 228,
};

struct HitRun {
  std::unique_ptr<Drawn> drawn;
  rive::Text* text = nullptr;
  rive::TextValueRun* run = nullptr;  // the second run, "world"
};

// Two runs, "Hello " and "world", of a text at (10, 20), the second run a
// hit target.
HitRun hitRun(TextFixture fixture = {}) {
  fixture.runs = {"Hello ", "world"};
  HitRun h;
  h.drawn = importAndDraw(fixture.writer());
  EXPECT_TRUE(h.drawn->artboard) << h.drawn->outcome.errors;
  if (!h.drawn->artboard) return h;
  h.text = firstText(h.drawn->artboard.get());
  h.run = h.text->runs()[1];
  h.run->setIsHitTarget(true);
  h.drawn->artboard->advance(0.0f);
  return h;
}

TEST(TextRunHits, TheRunHasItsGlyphBoxesAndAnswersPointsOverThem) {
  HitRun h = hitRun();
  ASSERT_NE(h.run, nullptr);
  const rive::TextLine& line = h.text->lines()[0].lines[0];
  // Five glyph boxes that touch merge into one outline: from the pen at
  // "w" to the end of "d", from the line's top to its bottom.
  const rive::AABB bounds = h.run->hitBounds();
  EXPECT_NEAR(bounds.minY, line.top, 1e-3f);
  EXPECT_NEAR(bounds.maxY, line.bottom, 1e-3f);
  float startOfWorld = 0;
  for (const rive::LineGlyph& g : line.glyphs)
    if (g.run->clusters[g.index] == 6) startOfWorld = line.x + g.x;
  EXPECT_NEAR(bounds.minX, startOfWorld, 1e-3f);
  EXPECT_NEAR(bounds.maxX, line.x + line.width, 1e-3f);
  ASSERT_EQ(h.run->hitContours().size(), 1u);
  EXPECT_GE(h.run->hitContours()[0].size(), 4u);
  // Points are in the text's parent space: the text sits at (10, 20).
  const float midY = 20 + (line.top + line.bottom) / 2;
  struct Case {
    const char* name;
    rive::Vec2D point;
    bool hit;
  } cases[] = {
      {"the middle of the run", {10 + (bounds.minX + bounds.maxX) / 2, midY}, true},
      {"over the first run", {10 + startOfWorld / 2, midY}, false},
      {"just past its end, within the 2 unit square", {10 + bounds.maxX + 1.2f, midY}, true},
      {"far past its end", {10 + bounds.maxX + 10, midY}, false},
      {"above the line", {10 + (bounds.minX + bounds.maxX) / 2, 20 + line.top - 10}, false},
      {"not a number", {NAN, midY}, false},
  };
  for (const Case& c : cases) {
    // The bounds alone refuse the square's reach past the end.
    const bool inBounds = h.run->hitTestAABB(c.point);
    EXPECT_EQ(h.run->hitTestHiFi(c.point, 2.0f), c.hit) << c.name;
    EXPECT_EQ(h.run->hitTest(c.point), c.hit && inBounds) << c.name;
  }
  // A run that is no hit target has no boxes and is never hit.
  rive::TextValueRun* first = h.text->runs()[0];
  EXPECT_FALSE(first->hitTest({10 + startOfWorld / 2, midY}));
  EXPECT_TRUE(first->hitContours().empty());
}

TEST(TextRunHits, TheBoxesFollowTheTextAndItsTransform) {
  HitRun h = hitRun();
  ASSERT_NE(h.run, nullptr);
  const rive::AABB before = h.run->hitBounds();
  const rive::Vec2D centre(10 + (before.minX + before.maxX) / 2, 20 + (before.minY + before.maxY) / 2);
  ASSERT_TRUE(h.run->hitTest(centre));
  // Moved by 100: the old point misses, the moved one hits.
  h.text->x(110);
  h.drawn->artboard->advance(0.0f);
  EXPECT_FALSE(h.run->hitTest(centre));
  EXPECT_TRUE(h.run->hitTest(centre + rive::Vec2D(100, 0)));
  // Squashed to nothing: no inverse, no hit.
  h.text->scaleX(0);
  h.drawn->artboard->advance(0.0f);
  EXPECT_FALSE(h.run->hitTest(centre + rive::Vec2D(100, 0)));
  // New text gives new boxes.
  h.text->scaleX(1);
  h.run->text("w");
  h.drawn->artboard->advance(0.0f);
  EXPECT_LT(h.run->hitBounds().width(), before.width() / 2);
}

TEST(TextRunHits, AClippedTextIsHitOnlyInsideItsBox) {
  // A fixed box 10 high holds the top of the line (about 23 high): below
  // the box the glyphs are clipped away, and so are their hits, unless
  // the overflow is visible.
  for (uint32_t overflow : {0u, 2u}) {
    TextFixture fixture;
    fixture.sizing = 2, fixture.overflow = overflow;
    fixture.width = 200, fixture.height = 10;
    HitRun h = hitRun(fixture);
    ASSERT_NE(h.run, nullptr);
    const rive::AABB bounds = h.run->hitBounds();
    ASSERT_GT(bounds.maxY, 20.0f) << overflow;
    const float x = 10 + (bounds.minX + bounds.maxX) / 2;
    EXPECT_TRUE(h.run->hitTest({x, 20 + 5})) << overflow;
    EXPECT_EQ(h.run->hitTest({x, 20 + 17}), overflow == 0) << overflow;
  }
}

TEST(TextRunHits, AListenerOnARunHearsPointsOverItsGlyphs) {
  TextFixture fixture;
  fixture.runs = {"Hello ", "world"};
  rivwriter::Writer w = fixture.writer();
  // The second run is object 6; the listener toggles "on" when pressed.
  w.object(tStateMachine)
      .stringProp(kMachineName, "machine")
      .end()
      .object(tBoolInput)
      .stringProp(kSmName, "on")
      .end()
      .object(tListener)
      .uintProp(kTargetId, 6)
      .uintProp(kListenerType, 2)
      .end()
      .object(tBoolChange)
      .uintProp(kActionInput, 0)
      .uintProp(kBoolChangeValue, 2)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  ASSERT_GT(drawn->artboard->stateMachineCount(), 0u);
  rive::StateMachineInstance machine(drawn->artboard->stateMachine(0), drawn->artboard.get());
  machine.advance(0.0f);
  rive::Text* text = firstText(drawn->artboard.get());
  const rive::AABB bounds = text->runs()[1]->hitBounds();
  ASSERT_GT(bounds.width(), 0.0f);
  const float midY = 20 + (bounds.minY + bounds.maxY) / 2;
  EXPECT_EQ(machine.pointerDown({10 + bounds.minX / 2, midY}), rive::HitResult::none);
  EXPECT_FALSE(machine.getBool("on")->value());
  EXPECT_EQ(machine.pointerDown({10 + (bounds.minX + bounds.maxX) / 2, midY}), rive::HitResult::hit);
  EXPECT_TRUE(machine.getBool("on")->value());
}
}  // namespace
