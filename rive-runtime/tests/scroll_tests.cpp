// Scroll constraints over small laid-out files: bounds, percent and index
// requests, item offsets, drags, the wheel's idle end and snap targets.
#include "draw_support.hpp"
#include "rive/constraints/scroll_constraint.hpp"
#include "rive/layout/scroll_item_model.hpp"
#include "rive/layout/scroll_virtualizer.hpp"
#include "rive/layout_component.hpp"

#include <cmath>

namespace {
using namespace rivetest;

enum ScrollKey : uint16_t {
  kStyle = 494,
  kFlexDirection = 598,
  kHeightSizing = 656,
  kWidthSizing = 655,
  kGapV = 499,
  kGapVUnit = 626,
  kDirection = 722,
  kSnap = 724,
  kDragFactor = 1029,
  kClipKey = 196,
  kVirtualize = 850,
};

struct Scene {
  ImportOutcome outcome;
  std::unique_ptr<rive::ArtboardInstance> artboard;
  rive::ScrollConstraint* scroll = nullptr;
  rive::LayoutComponent* item(size_t i) const { return scroll->contentChildren()[i]; }
};

// The file's default artboard with its scroll constraint at `scrollIndex`.
std::unique_ptr<Scene> importScene(const rivwriter::Writer& w, size_t scrollIndex) {
  static NullFactory factory;
  auto scene = std::make_unique<Scene>();
  scene->outcome = importBytes(w.bytes(), &factory);
  if (!scene->outcome.file) return scene;
  scene->artboard = scene->outcome.file->artboardDefault();
  if (scene->artboard) scene->scroll = static_cast<rive::ScrollConstraint*>(scene->artboard->objects()[scrollIndex]);
  return scene;
}

// A 100 x 100 artboard (the viewport) holding content that hugs three items
// of 100 along the list axis, 10 apart; the scroll constraint is the
// content's last child. `vertical` lays them out as a column.
std::unique_ptr<Scene> listScene(bool vertical, uint32_t direction, bool snap, bool virtualize = false) {
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(1)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .uintProp(kStyle, 1)
      .boolProp(kClipKey, false)
      .end();
  w.object(420).uintProp(kParent, 0).uintProp(kFlexDirection, vertical ? 0 : 2).end();  // 1
  w.object(409)
      .uintProp(kParent, 0)
      .uintProp(kStyle, 3)
      .doubleProp(kWidth, 100)
      .doubleProp(kHeight, 100)
      .end();  // 2: content
  w.object(420)
      .uintProp(kParent, 2)
      .uintProp(kFlexDirection, vertical ? 0 : 2)
      .uintProp(vertical ? kHeightSizing : kWidthSizing, 2)
      .doubleProp(vertical ? kGapV : 498, 10)
      .uintProp(vertical ? kGapVUnit : 625, 1)
      .end();  // 3
  for (int i = 0; i < 3; ++i) {
    const uint32_t at = 4 + 2 * static_cast<uint32_t>(i);
    w.object(409).uintProp(kParent, 2).uintProp(kStyle, at + 1).doubleProp(kWidth, 100).doubleProp(kHeight, 100).end();
    w.object(420).uintProp(kParent, at).end();
  }
  w.object(521)
      .uintProp(kParent, 2)
      .uintProp(kDirection, direction)
      .boolProp(kSnap, snap)
      .boolProp(kVirtualize, virtualize)
      .end();  // 10
  return importScene(w, 10);
}

TEST(ScrollConstraint, BoundsComeFromTheContentAndTheViewport) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  EXPECT_EQ(s->scroll->contentHeight(), 320);
  EXPECT_EQ(s->scroll->viewportHeight(), 100);
  EXPECT_EQ(s->scroll->minOffsetY(), -220);
  EXPECT_EQ(s->scroll->maxOffsetY(), 0);
  EXPECT_NEAR(s->scroll->visibleFractionY(), 100.0f / 320, 1e-6);
  // The content fits across: nothing to scroll there.
  EXPECT_EQ(s->scroll->minOffsetX(), 0);
  EXPECT_EQ(s->scroll->percentX(), 0);
}

TEST(ScrollConstraint, PercentRequestsWaitForALayoutAndScrollTheItems) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  // Before the first layout the viewport has no size: the request waits.
  s->scroll->scrollPercentY(0.5f);
  EXPECT_EQ(s->scroll->percentY(), 0.5f);
  EXPECT_EQ(s->scroll->scrollOffsetY(), 0);
  s->artboard->advance(0);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -110);
  EXPECT_EQ(s->scroll->percentY(), 0.5f);  // offset / smallest offset
  // The items move with the offset; their layout boxes stay.
  EXPECT_NEAR(s->item(1)->worldTransform().translation().y, 110 - 110, 1e-4);
  EXPECT_EQ(s->item(1)->layoutBounds().top, 110);
  s->scroll->scrollPercentY(1);
  s->artboard->advance(0);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -220);
  EXPECT_NEAR(s->item(2)->worldTransform().translation().y, 0, 1e-4);
}

TEST(ScrollConstraint, IndexRequestsGoToItemEdges) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  float x, y;
  // 2.5: item 2 starts at 220, half of its 100 and the gap of 10 further.
  ASSERT_TRUE(s->scroll->indexToOffset(2.5f, &x, &y));
  EXPECT_EQ(y, -(220 + 0.5f * 110));
  // At or past the count: the end, the negated content size.
  ASSERT_TRUE(s->scroll->indexToOffset(7, &x, &y));
  EXPECT_EQ(y, -320);
  s->scroll->scrollIndex(7);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -220);  // clamped
  s->scroll->scrollIndex(1);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -110);
  EXPECT_EQ(s->scroll->index(), 1);
  EXPECT_NEAR(s->scroll->offsetToIndex(0, -165), 1.5f, 1e-6);
  s->scroll->scrollIndex(NAN);
  EXPECT_EQ(s->scroll->scrollOffsetY(), 0);
}

TEST(ScrollConstraint, DragsScaleByTheirFactorAndStopAtTheEndWithoutPhysics) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  s->scroll->dragFactor(2);
  s->scroll->startDrag();
  EXPECT_TRUE(s->scroll->dragging());
  s->scroll->dragBy({0, -10}, 0, true);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -20);
  // While dragging, percent and index requests do nothing.
  s->scroll->scrollPercentY(0);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -20);
  s->scroll->dragBy({0, -1000}, 0, true);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -220);
  s->scroll->endDrag();
  EXPECT_FALSE(s->scroll->scrolling());
}

TEST(ScrollConstraint, AWheelGestureEndsAfterATenthOfASecondOfCountedFrames) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  ASSERT_TRUE(s->scroll->beginWheel());
  EXPECT_FALSE(s->scroll->beginWheel());  // already active
  s->scroll->wheelBy({0, -30});
  EXPECT_EQ(s->scroll->scrollOffsetY(), -30);
  struct Frame {
    float seconds;
    int flags;
    bool activeAfter;
  } frames[] = {
      {0.05f, 1 | 8, true},
      {0.05f, 1, true},       // no frame count bit: the timer stands
      {0.02f, 0, true},       // no scroll bit: nothing moves
      {0.05f, 1 | 8, false},  // 0.1 s counted
  };
  for (const Frame& f : frames) {
    s->scroll->advanceComponent(f.seconds, f.flags);
    EXPECT_EQ(s->scroll->wheelActive(), f.activeAfter) << f.seconds << " " << f.flags;
  }
  // A new wheel event restarts the timer.
  s->scroll->beginWheel();
  s->scroll->advanceComponent(0.08f, 9);
  s->scroll->beginWheel();
  s->scroll->advanceComponent(0.08f, 9);
  EXPECT_TRUE(s->scroll->wheelActive());
  EXPECT_FALSE(s->scroll->canScrollBy({0, 0}));
  EXPECT_TRUE(s->scroll->canScrollBy({0, -1}));
  // Collapsed, the constraint ends the gesture at its next advance, whatever
  // the flags, and stays where it was.
  s->scroll->collapsed(true);
  EXPECT_FALSE(s->scroll->advanceComponent(0.01f, 0));
  EXPECT_FALSE(s->scroll->wheelActive());
  EXPECT_EQ(s->scroll->scrollOffsetY(), -30);
}

TEST(ScrollConstraint, SnapTargetsAreItemEdgesOnTheWayTheScrollMoves) {
  auto s = listScene(false, 0, true);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  // Items at x 0, 110 and 220: snap offsets 0, -110 and -220.
  struct Case {
    float current, target, want;
  } cases[] = {
      {0, -130, -220},     // forward: the nearest at or below the target
      {-220, -130, -110},  // backward: the nearest at or above
      {0, 30, 30},         // none at or above 30
      {-50, -50, -50},     // not moving
  };
  for (const Case& c : cases) {
    const rive::Vec2D got = s->scroll->snapScrollTarget({c.current, 0}, {c.target, 7});
    EXPECT_EQ(got.x, c.want) << c.current << " to " << c.target;
    EXPECT_EQ(got.y, 7);  // y is not enabled
  }
  s->scroll->snap(false);
  EXPECT_EQ(s->scroll->snapScrollTarget({0, 0}, {-130, 0}).x, -130);
}

TEST(ScrollConstraint, StoredValuesKeepTheirDeclaredWidths) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->scroll->virtualizeBuffer(300);
  EXPECT_EQ(s->scroll->virtualizeBuffer(), 44u);
}

TEST(ScrollConstraint, VirtualizedContentKeepsTheFirstVisibleItemInPlaceWhenItemsAboveItGrow) {
  struct Case {
    bool virtualize;
    float offset;
    size_t grows;
    float wantOffset, wantSecondY;
  } cases[] = {
      {true, -110, 0, -160, 0},    // item 1 at the top stays there
      {true, -165, 0, -215, -55},  // half-way into item 1: it keeps its place
      {true, -110, 2, -110, 0},    // growth below the anchor moves nothing
      {true, 0, 0, 0, 160},        // at the start nothing is compensated
      {false, -110, 0, -110, 50},  // without virtualization the items move
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.virtualize << " " << c.offset << " " << c.grows);
    auto s = listScene(true, 1, false, c.virtualize);
    ASSERT_TRUE(s->scroll) << s->outcome.errors;
    s->artboard->advance(0);
    EXPECT_EQ(s->scroll->virtualizer() != nullptr, c.virtualize);
    EXPECT_EQ(s->scroll->contentHeight(), 320);
    s->scroll->scrollOffsetY(c.offset);
    s->artboard->advance(0);
    s->item(c.grows)->height(150);
    s->artboard->advance(0);
    EXPECT_EQ(s->scroll->contentHeight(), 370);
    EXPECT_EQ(s->scroll->scrollOffsetY(), c.wantOffset);
    EXPECT_NEAR(s->item(1)->worldTransform().translation().y, c.wantSecondY, 1e-3);
  }
}

TEST(ScrollConstraint, TurningVirtualizeOnAndOffMakesAndDropsTheItemModel) {
  auto s = listScene(true, 1, false);
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  EXPECT_EQ(s->scroll->model(), nullptr);
  s->scroll->virtualize(true);
  s->artboard->advance(0);
  ASSERT_NE(s->scroll->model(), nullptr);
  EXPECT_EQ(s->scroll->model()->lineCount(), 3);
  EXPECT_EQ(s->scroll->model()->lineStarts(), (std::vector<float>{0, 110, 220}));
  EXPECT_FALSE(s->scroll->contentSignature()) << "nothing changed";
  s->scroll->virtualize(false);
  EXPECT_EQ(s->scroll->model(), nullptr);
  EXPECT_EQ(s->scroll->contentHeight(), 320);
}

// A 100 x 100 artboard (the viewport) over content 100 wide whose row wraps
// five 50 x 50 items into lines of two (line starts 0, 50 and 100), scrolled
// vertically with virtualize on.
std::unique_ptr<Scene> wrapScene() {
  rivwriter::Writer w;
  w.object(23).end();
  w.object(1).stringProp(kName, "artboard").doubleProp(kWidth, 100).doubleProp(kHeight, 100).uintProp(kStyle, 1).end();
  w.object(420).uintProp(kParent, 0).uintProp(kFlexDirection, 0).end();                  // 1
  w.object(409).uintProp(kParent, 0).uintProp(kStyle, 3).doubleProp(kWidth, 100).end();  // 2
  w.object(420).uintProp(kParent, 2).uintProp(kFlexDirection, 2).uintProp(604, 1).uintProp(kHeightSizing, 2).end();
  for (uint32_t i = 0; i < 5; ++i) {
    w.object(409).uintProp(kParent, 2).uintProp(kStyle, 5 + 2 * i).doubleProp(kWidth, 50).doubleProp(kHeight, 50).end();
    w.object(420).uintProp(kParent, 4 + 2 * i).end();
  }
  w.object(521).uintProp(kParent, 2).uintProp(kDirection, 1).boolProp(kVirtualize, true).end();  // 14
  return importScene(w, 14);
}

TEST(ScrollConstraint, WrappedContentIsMeasuredInLinesAndKeepsItsFirstVisibleLineInPlace) {
  auto s = wrapScene();
  ASSERT_TRUE(s->scroll) << s->outcome.errors;
  s->artboard->advance(0);
  EXPECT_TRUE(s->scroll->listAxisVertical()) << "the lines of a wrapping row stack down";
  ASSERT_NE(s->scroll->model(), nullptr);
  EXPECT_TRUE(s->scroll->model()->isFlowing());
  EXPECT_EQ(s->scroll->model()->lineStarts(), (std::vector<float>{0, 50, 100}));
  EXPECT_EQ(s->scroll->contentHeight(), 150);
  EXPECT_EQ(s->scroll->minOffsetY(), -50);
  s->scroll->scrollOffsetY(-50);
  s->artboard->advance(0);
  EXPECT_EQ(s->scroll->virtualizer()->anchor().index, 2) << "the first item of line 1";
  // Item 0 grows by 30: line 1 starts 30 further down, and so does the offset.
  s->item(0)->height(80);
  s->artboard->advance(0);
  EXPECT_EQ(s->scroll->contentHeight(), 180);
  EXPECT_EQ(s->scroll->scrollOffsetY(), -80);
  EXPECT_NEAR(s->item(2)->worldTransform().translation().y, 0, 1e-3);
}

}  // namespace
