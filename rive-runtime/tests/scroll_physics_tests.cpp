// Scroll physics: the fling and the spring against their closed forms, the
// elastic stretch, and constraints that hand gestures over to their physics.
#include "draw_support.hpp"
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/constraints/scroll_physics.hpp"
#include "rive/layout_component.hpp"

#include <cmath>

namespace {
using namespace rivetest;

enum ScrollKey : uint16_t {
  kStyle = 494,
  kFlexDirection = 598,
  kHeightSizing = 656,
  kGapV = 499,
  kGapVUnit = 626,
  kDirection = 722,
  kSnap = 724,
  kPhysicsIndex = 726,
  kClipKey = 196,
};

struct Scene {
  ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  rive::ScrollConstraint* scroll = nullptr;
};

// A 100 x 100 viewport over a column of three 100-high items 10 apart (the
// content is 320 high, so the offset runs from 0 to -220 and the items' snap
// offsets are 0, -110 and -220), scrolled vertically through the file's
// physics object `physicsIndex` (the file holds one).
std::unique_ptr<Scene> columnScene(uint32_t physicsIndex, bool snap = false) {
  rivwriter::Writer w;
  w.object(23).end().object(523).end();
  w.object(1)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .uintProp(kStyle, 1)
      .boolProp(kClipKey, false)
      .end();
  w.object(420).uintProp(kParent, 0).uintProp(kFlexDirection, 0).end();                                           // 1
  w.object(409).uintProp(kParent, 0).uintProp(kStyle, 3).doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();  // 2
  w.object(420)
      .uintProp(kParent, 2)
      .uintProp(kFlexDirection, 0)
      .uintProp(kHeightSizing, 2)
      .doubleProp(kGapV, 10)
      .uintProp(kGapVUnit, 1)
      .end();  // 3
  for (uint32_t i = 0; i < 3; ++i) {
    w.object(409)
        .uintProp(kParent, 2)
        .uintProp(kStyle, 5 + 2 * i)
        .doubleProp(kWidth, 100)
        .doubleProp(kHeight, 100)
        .end();
    w.object(420).uintProp(kParent, 4 + 2 * i).end();
  }
  w.object(521)
      .uintProp(kParent, 2)
      .uintProp(kDirection, 1)
      .boolProp(kSnap, snap)
      .uintProp(kPhysicsIndex, physicsIndex)
      .end();  // 10
  static NullFactory factory;
  auto scene = std::make_unique<Scene>();
  scene->outcome = importBytes(w.bytes(), &factory);
  if (!scene->outcome.file) return scene;
  scene->artboard = scene->outcome.file->artboardDefault();
  if (scene->artboard) {
    scene->scroll = static_cast<rive::ScrollConstraint*>(scene->artboard->objects()[10]);
    scene->artboard->advance(0);
  }
  return scene;
}

// Drags of `step` every 10 ms, `count` of them, starting at time 0.
void drag(rive::ScrollConstraint& scroll, float step, int count) {
  scroll.startDrag();
  for (int i = 0; i < count; ++i) scroll.dragBy({0, step}, 0.01f * static_cast<float>(i), true);
}

// Frames of `seconds` until the constraint stops (at most ten seconds' worth);
// the offsets it went through.
std::vector<float> runFrames(Scene& s, float seconds) {
  std::vector<float> offsets;
  for (int i = 0; i < static_cast<int>(10 / seconds) && s.scroll->scrolling(); ++i) {
    s.artboard->advance(seconds);
    offsets.push_back(s.scroll->scrollOffsetY());
  }
  return offsets;
}

TEST(ScrollPhysics, AFlingDecaysToWhereItsVelocityCarriesItWhateverTheFrames) {
  // 5 points every 10 ms: 500 per second, which the smoothing reaches to
  // within 0.1 after six deltas. From -30 the fling rests at
  // -30 + v / 6 and never passes it.
  std::vector<float> ends;
  for (float frame : {1.0f / 30, 1.0f / 60, 1.0f / 120}) {
    auto s = columnScene(0);
    ASSERT_TRUE(s->scroll) << s->outcome.errors;
    ASSERT_NE(s->scroll->physics(), nullptr);
    drag(*s->scroll, -5, 7);
    const float v = s->scroll->physics()->velocity().y;
    EXPECT_NEAR(v, -500, 0.1f);
    const float from = s->scroll->scrollOffsetY();
    EXPECT_EQ(from, -35);
    s->scroll->endDrag();
    EXPECT_TRUE(s->scroll->scrolling());
    const std::vector<float> offsets = runFrames(*s, frame);
    ASSERT_FALSE(offsets.empty());
    const float rest = from + v / rive::ScrollPhysics::kDecay;
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_LE(offsets[i], offsets[i - 1]) << "frame " << i;
    EXPECT_EQ(offsets.back(), rest) << "rests exactly";
    EXPECT_FALSE(s->scroll->scrolling());
    EXPECT_EQ(s->scroll->velocityY(), 0);
    // Half a second in, every frame rate is at the same point.
    auto t = columnScene(0);
    drag(*t->scroll, -5, 7);
    t->scroll->endDrag();
    for (int i = 0; i < static_cast<int>(std::lround(0.5f / frame)); ++i) t->artboard->advance(frame);
    ends.push_back(t->scroll->scrollOffsetY());
  }
  EXPECT_NEAR(ends[0], ends[1], 1e-3f);
  EXPECT_NEAR(ends[1], ends[2], 1e-3f);
}

TEST(ScrollPhysics, ADragPastTheEndFollowsThePointerAndComesBackAfterTheRelease) {
  auto s = columnScene(0);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  drag(*s->scroll, -200, 5);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -1000) << "unclamped while dragging";
  s->scroll->endDrag();
  // The clamped kind shows the end while it brings the offset back.
  s->artboard->advance(1.0f / 60);
  EXPECT_EQ(s->scroll->renderOffsetY(), -220);
  const std::vector<float> offsets = runFrames(*s, 1.0f / 60);
  for (float y : offsets) EXPECT_LE(y, -220 + 1e-3f);
  EXPECT_EQ(offsets.back(), -220);
}

TEST(ScrollPhysics, APointerHeldStillForAFrameLetsGoWithoutAFling) {
  for (bool hold : {false, true}) {
    auto s = columnScene(0);
    ASSERT_TRUE(s->scroll) << s->outcome.errors;
    drag(*s->scroll, -5, 7);
    s->artboard->advance(1.0f / 60);  // the frame that sees the drag
    if (hold) s->artboard->advance(1.0f / 60);
    s->scroll->endDrag();
    runFrames(*s, 1.0f / 60);
    SCOPED_TRACE(hold);
    if (hold)
      EXPECT_EQ(s->scroll->scrollOffsetY(), -35);
    else
      EXPECT_LT(s->scroll->scrollOffsetY(), -100);
  }
}

TEST(ScrollPhysics, SnappingRestsOnTheItemNearestWhereTheFlingWouldStop) {
  // The fling of the first test would stop near -118: the item at -110.
  auto s = columnScene(0, true);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  drag(*s->scroll, -5, 7);
  s->scroll->endDrag();
  runFrames(*s, 1.0f / 60);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -110);
}

TEST(ScrollPhysics, ScrollToAnimatesWithAPhysicsAndJumpsWithout) {
  for (uint32_t index : {0u, 7u}) {
    auto s = columnScene(index);
    ASSERT_TRUE(s->scroll) << s->outcome.errors;
    SCOPED_TRACE(index);
    EXPECT_EQ(s->scroll->physics() != nullptr, index == 0) << "an index past the file's list names none";
    s->scroll->scrollTo(0, -110);
    if (index != 0) {
      EXPECT_EQ(s->scroll->scrollOffsetY(), -110);
      continue;
    }
    EXPECT_EQ(s->scroll->scrollOffsetY(), 0);
    s->artboard->advance(1.0f / 60);
    EXPECT_LT(s->scroll->scrollOffsetY(), 0);
    EXPECT_GT(s->scroll->scrollOffsetY(), -110);
    EXPECT_EQ(s->scroll->currentOffsetY(), s->scroll->scrollOffsetY());
    runFrames(*s, 1.0f / 60);
    EXPECT_EQ(s->scroll->scrollOffsetY(), -110);
  }
}

TEST(ScrollPhysics, TheElasticKindStretchesPastTheEndsAndTheClampedKindStops) {
  // Range -220..0, resistance 100: past an end by d shows d * 100 / (d + 100).
  struct Case {
    float value, clamped, elastic;
  } cases[] = {
      {-110, -110, -110}, {0, 0, 0}, {100, 0, 50}, {-320, -220, -270}, {-1e9f, -220, -320},
  };
  rive::ClampedScrollPhysics clamped;
  rive::ElasticScrollPhysics elastic;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(clamped.constrain({0, -220}, {0, 0}, {0, c.value}).y, c.clamped);
    EXPECT_NEAR(elastic.constrain({0, -220}, {0, 0}, {0, c.value}).y, c.elastic, 1e-2f);
  }
  // On a constraint, the stretch shows while the physics brings it back.
  auto s = columnScene(0);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->scroll->physics(std::make_unique<rive::ElasticScrollPhysics>());
  drag(*s->scroll, -100, 2);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -200);
  s->scroll->scrollOffsetY(-320);
  s->scroll->endDrag();
  EXPECT_NEAR(s->scroll->renderOffsetY(), -270, 1e-2f);
  runFrames(*s, 1.0f / 60);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -220);
  EXPECT_EQ(s->scroll->renderOffsetY(), -220);
}

TEST(ScrollPhysics, APercentRequestStopsTheMotion) {
  auto s = columnScene(0);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  drag(*s->scroll, -5, 7);
  s->scroll->endDrag();
  s->artboard->advance(1.0f / 60);
  ASSERT_TRUE(s->scroll->scrolling());
  s->scroll->scrollPercentY(0.5f);
  EXPECT_FALSE(s->scroll->scrolling());
  const float requested = s->scroll->scrollOffsetY();
  for (int i = 0; i < 3; ++i) s->artboard->advance(1.0f / 60);
  EXPECT_EQ(s->scroll->scrollOffsetY(), requested);
}

}  // namespace
