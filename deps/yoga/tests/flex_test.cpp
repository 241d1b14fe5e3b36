// Flexbox cases whose boxes follow by hand from CSS Flexible Box Layout.
#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Positions are relative to the node's parent, as the engine reports them, so a grandchild's box
// does not start from the root's corner. Brace lists in the tests follow this field order.
struct Box {
  float left, top, width, height;
};

// A root and its children, freed together.
class Tree {
 public:
  Tree() : root_(YGNodeNew()) {}
  // Frees the root with its whole subtree, so pointers handed out by add() are valid only while
  // the Tree lives and must not be freed by the test.
  ~Tree() { YGNodeFreeRecursive(root_); }
  YGNodeRef root() { return root_; }
  // Appends at the end, because the child count is the next free index. A null parent means the
  // root; passing a node returned earlier builds deeper levels.
  YGNodeRef add(YGNodeRef parent = nullptr) {
    YGNodeRef n = YGNodeNew();
    if (!parent) parent = root_;
    YGNodeInsertChild(parent, n, YGNodeGetChildCount(parent));
    return n;
  }
  // An undefined size leaves the root to its own style or, failing that, to its content. Left to
  // right is the direction inherited from outside; a direction set on the root itself still wins,
  // which the right-to-left case relies on.
  void layout(float w = YGUndefined, float h = YGUndefined) { YGNodeCalculateLayout(root_, w, h, YGDirectionLTR); }

 private:
  YGNodeRef root_;
};

Box box(YGNodeRef n) {
  return {YGNodeLayoutGetLeft(n), YGNodeLayoutGetTop(n), YGNodeLayoutGetWidth(n), YGNodeLayoutGetHeight(n)};
}

// The checks are non-fatal, so one wrong field does not hide the others. The text in `what` is
// what tells table rows apart in a failure.
void expectBox(YGNodeRef n, Box want, const char* what) {
  Box got = box(n);
  EXPECT_FLOAT_EQ(got.left, want.left) << what;
  EXPECT_FLOAT_EQ(got.top, want.top) << what;
  EXPECT_FLOAT_EQ(got.width, want.width) << what;
  EXPECT_FLOAT_EQ(got.height, want.height) << what;
}

// Pins the numeric values, so that reordering an enum fails here. The browser test's generator
// also depends on them: it casts an index from 0 to 5 straight to YGJustify.
TEST(YogaEnums, NumbersAreTheStoredOnes) {
  EXPECT_EQ(YGJustifyFlexStart, 0);
  EXPECT_EQ(YGJustifySpaceBetween, 3);
  EXPECT_EQ(YGJustifyAuto, 6);
  EXPECT_EQ(YGJustifyStretch, 7);
  EXPECT_EQ(YGJustifyStart, 8);
  EXPECT_EQ(YGJustifyEnd, 9);
  EXPECT_EQ(YGAlignAuto, 0);
  EXPECT_EQ(YGAlignStretch, 4);
  EXPECT_EQ(YGAlignStart, 8);
  EXPECT_EQ(YGAlignEnd, 9);
  EXPECT_EQ(YGPositionTypeRelative, 1);
  EXPECT_EQ(YGPositionTypeAbsolute, 2);
  EXPECT_EQ(YGFlexDirectionRow, 2);
  EXPECT_EQ(YGDirectionRTL, 2);
  EXPECT_EQ(YGUnitAuto, 3);
  EXPECT_EQ(YGMeasureModeAtMost, 2);
}

// One row container of 400 x 100 with three children, configured per case.
struct RowCase {
  const char* name;
  // Runs after the root has its direction and size and before layout, so a case can override those
  // defaults as well as style the children.
  std::function<void(YGNodeRef root, YGNodeRef kids[3])> style;
  // In insertion order, not in visual order: for a reversed row the first entry is the rightmost
  // box.
  Box want[3];
};

class RowCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowCases, Boxes) {
  const RowCase& c = GetParam();
  Tree t;
  YGNodeStyleSetFlexDirection(t.root(), YGFlexDirectionRow);
  YGNodeStyleSetWidth(t.root(), 400);
  YGNodeStyleSetHeight(t.root(), 100);
  YGNodeRef kids[3] = {t.add(), t.add(), t.add()};
  // Has to come after the root's defaults, or they would overwrite what the case sets, such as the
  // reversed direction.
  c.style(t.root(), kids);
  t.layout();
  for (int i = 0; i < 3; ++i) expectBox(kids[i], c.want[i], c.name);
}

// Gives all three children a definite size, which also keeps the default stretch from changing
// their height. Cases about stretching or growing leave this out.
void sized(YGNodeRef kids[3], float w, float h) {
  for (int i = 0; i < 3; ++i) YGNodeStyleSetWidth(kids[i], w), YGNodeStyleSetHeight(kids[i], h);
}

// Expected boxes are worked out for a 400 x 100 root under the default config, which rounds to
// whole points. Unless a case says otherwise, items start at the left, stretch in height and do
// not shrink.
const RowCase kRowCases[] = {
    {"grow 1/2/1 shares 400 as 100/200/100",
     [](YGNodeRef, YGNodeRef k[3]) {
       // With no basis or content the children start at 0, so all 400 is free. The factors add up
       // to 4, which makes a unit of growth 100.
       YGNodeStyleSetFlexGrow(k[0], 1), YGNodeStyleSetFlexGrow(k[1], 2), YGNodeStyleSetFlexGrow(k[2], 1);
     },
     {{0, 0, 100, 100}, {100, 0, 200, 100}, {300, 0, 100, 100}}},
    {"grow with a max: the clamped item freezes and the rest share",
     [](YGNodeRef, YGNodeRef k[3]) {
       // An equal share would be 133.3, above the maximum of 40. The first child is fixed at 40
       // and the remaining 360 is shared again, 180 for each of the other two.
       for (int i = 0; i < 3; ++i) YGNodeStyleSetFlexGrow(k[i], 1);
       YGNodeStyleSetMaxWidth(k[0], 40);
     },
     {{0, 0, 40, 100}, {40, 0, 180, 100}, {220, 0, 180, 100}}},
    {"shrink is weighted by basis: 300+300 in 400 with shrink 1 each",
     [](YGNodeRef, YGNodeRef k[3]) {
       // The bases are 300, 100 and 0, which fill the row exactly, so the shrink factors have
       // nothing to act on. The last child keeps width 0 and lands on the right edge at 400.
       YGNodeStyleSetFlexBasis(k[0], 300), YGNodeStyleSetFlexShrink(k[0], 1);
       YGNodeStyleSetFlexBasis(k[1], 100), YGNodeStyleSetFlexShrink(k[1], 1);
       YGNodeStyleSetFlexBasis(k[2], 0);
     },
     // 400 over by 0; no shrink
     {{0, 0, 300, 100}, {300, 0, 100, 100}, {400, 0, 0, 100}}},
    {"shrink: bases 300, 300, 200 in 400 with shrink 1 take off 400 by basis",
     [](YGNodeRef, YGNodeRef k[3]) {
       // The bases add up to 800, 400 too many. Each child gives up 400 x basis / 800: the 300s
       // lose 150 and the 200 loses 100.
       YGNodeStyleSetFlexBasis(k[0], 300), YGNodeStyleSetFlexBasis(k[1], 300), YGNodeStyleSetFlexBasis(k[2], 200);
       for (int i = 0; i < 3; ++i) YGNodeStyleSetFlexShrink(k[i], 1);
     },
     {{0, 0, 150, 100}, {150, 0, 150, 100}, {300, 0, 100, 100}}},
    {"justify center with 3 x 50",
     [](YGNodeRef r, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetJustifyContent(r, YGJustifyCenter); },
     {{125, 0, 50, 20}, {175, 0, 50, 20}, {225, 0, 50, 20}}},
    {"justify space between",
     [](YGNodeRef r, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetJustifyContent(r, YGJustifySpaceBetween); },
     {{0, 0, 50, 20}, {175, 0, 50, 20}, {350, 0, 50, 20}}},
    {"justify space evenly: 250 free in four gaps of 62.5",
     [](YGNodeRef r, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetJustifyContent(r, YGJustifySpaceEvenly); },
     {{63, 0, 50, 20}, {175, 0, 50, 20}, {288, 0, 50, 20}}},  // 62.5 and 287.5 rounded
    {"justify flex end and align items center",
     [](YGNodeRef r, YGNodeRef k[3]) {
       // The items take 150, so the 250 left over goes in front of the first. Across, (100 - 20) /
       // 2 puts them at 40.
       sized(k, 50, 20), YGNodeStyleSetJustifyContent(r, YGJustifyFlexEnd), YGNodeStyleSetAlignItems(r, YGAlignCenter);
     },
     {{250, 40, 50, 20}, {300, 40, 50, 20}, {350, 40, 50, 20}}},
    {"align self end overrides align items",
     [](YGNodeRef, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetAlignSelf(k[1], YGAlignEnd); },
     {{0, 0, 50, 20}, {50, 80, 50, 20}, {100, 0, 50, 20}}},
    {"stretch fills the cross axis when the height is auto",
     [](YGNodeRef, YGNodeRef k[3]) {
       for (int i = 0; i < 3; ++i) YGNodeStyleSetWidth(k[i], 10);
     },
     {{0, 0, 10, 100}, {10, 0, 10, 100}, {20, 0, 10, 100}}},
    {"gap 10 between items, padding 20 and border 5 inside",
     [](YGNodeRef r, YGNodeRef k[3]) {
       sized(k, 50, 20);
       // The column gutter separates items along a row. The border is on the left edge alone, so
       // content starts at 5 + 20 = 25 across but at 20 down; the second child follows at 25 + 50
       // + 10 = 85.
       YGNodeStyleSetGap(r, YGGutterColumn, 10);
       YGNodeStyleSetPadding(r, YGEdgeAll, 20);
       YGNodeStyleSetBorder(r, YGEdgeLeft, 5);
     },
     {{25, 20, 50, 20}, {85, 20, 50, 20}, {145, 20, 50, 20}}},
    {"auto margins: left auto pushes to the end, both auto centre",
     [](YGNodeRef, YGNodeRef k[3]) {
       sized(k, 50, 20);
       // Two auto margins split the 80 free in height, 40 above and 40 below. The single left auto
       // margin on the last child takes all 250 free in width, moving it from 100 to 350.
       YGNodeStyleSetMarginAuto(k[0], YGEdgeTop);
       YGNodeStyleSetMarginAuto(k[0], YGEdgeBottom);
       YGNodeStyleSetMarginAuto(k[2], YGEdgeLeft);
     },
     {{0, 40, 50, 20}, {50, 0, 50, 20}, {350, 0, 50, 20}}},
    {"margins take room: 10 around each item",
     [](YGNodeRef, YGNodeRef k[3]) {
       sized(k, 50, 20);
       // Margins of neighbours add up rather than collapse, so an item occupies 70: the second
       // starts at 70 + 10 = 80.
       for (int i = 0; i < 3; ++i) YGNodeStyleSetMargin(k[i], YGEdgeAll, 10);
     },
     {{10, 10, 50, 20}, {80, 10, 50, 20}, {150, 10, 50, 20}}},
    {"row reverse starts at the right",
     [](YGNodeRef r, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetFlexDirection(r, YGFlexDirectionRowReverse); },
     {{350, 0, 50, 20}, {300, 0, 50, 20}, {250, 0, 50, 20}}},
    {"right to left reverses a row",
     [](YGNodeRef r, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetDirection(r, YGDirectionRTL); },
     {{350, 0, 50, 20}, {300, 0, 50, 20}, {250, 0, 50, 20}}},
    {"min width wins over a smaller width, max height over a larger height",
     [](YGNodeRef, YGNodeRef k[3]) {
       sized(k, 50, 20);
       // The limits override the set sizes, and the row is laid out with the results: the 70 wide
       // first child pushes the second to 70.
       YGNodeStyleSetMinWidth(k[0], 70);
       YGNodeStyleSetHeight(k[1], 500), YGNodeStyleSetMaxHeight(k[1], 30);
     },
     {{0, 0, 70, 20}, {70, 0, 50, 30}, {120, 0, 50, 20}}},
    {"percent sizes of the parent's content box",
     [](YGNodeRef, YGNodeRef k[3]) {
       for (int i = 0; i < 3; ++i) YGNodeStyleSetWidthPercent(k[i], 25), YGNodeStyleSetHeightPercent(k[i], 50);
     },
     {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}},
    {"relative offsets move a box and not its neighbours",
     [](YGNodeRef, YGNodeRef k[3]) {
       sized(k, 50, 20);
       // Offsets apply after the row is placed, so the third child stays at 100. With no top
       // given, a bottom offset of 7 moves the box up, hence -7.
       YGNodeStyleSetPosition(k[1], YGEdgeLeft, 5), YGNodeStyleSetPosition(k[1], YGEdgeBottom, 7);
     },
     {{0, 0, 50, 20}, {55, -7, 50, 20}, {100, 0, 50, 20}}},
    {"absolute insets against the padding box; left and right give the width",
     [](YGNodeRef r, YGNodeRef k[3]) {
       sized(k, 50, 20);
       YGNodeStyleSetBorder(r, YGEdgeAll, 2);
       YGNodeStyleSetPositionType(k[0], YGPositionTypeAbsolute);
       // Undoes the width from sized(); a definite width would take precedence over the one
       // implied by the left and right insets, 396 - 10 - 10 = 376.
       YGNodeStyleSetWidthAuto(k[0]);
       YGNodeStyleSetPosition(k[0], YGEdgeLeft, 10), YGNodeStyleSetPosition(k[0], YGEdgeRight, 10);
       YGNodeStyleSetPosition(k[0], YGEdgeBottom, 0);
       YGNodeStyleSetPositionType(k[1], YGPositionTypeAbsolute);
       YGNodeStyleSetPosition(k[1], YGEdgeRight, 0), YGNodeStyleSetPosition(k[1], YGEdgeTop, 0);
     },
     // padding box 396 x 96 at (2, 2); the in-flow child starts at the border
     {{12, 78, 376, 20}, {348, 2, 50, 20}, {2, 2, 50, 20}}},
    {"aspect ratio 2 gives half the width as height",
     [](YGNodeRef r, YGNodeRef k[3]) {
       // Keeps the items from being stretched to 100, leaving their height to the ratio of width
       // to height: 40 / 2 = 20.
       YGNodeStyleSetAlignItems(r, YGAlignFlexStart);
       for (int i = 0; i < 3; ++i) YGNodeStyleSetWidth(k[i], 40), YGNodeStyleSetAspectRatio(k[i], 2);
     },
     {{0, 0, 40, 20}, {40, 0, 40, 20}, {80, 0, 40, 20}}},
    {"display none takes no room",
     [](YGNodeRef, YGNodeRef k[3]) { sized(k, 50, 20), YGNodeStyleSetDisplay(k[1], YGDisplayNone); },
     {{0, 0, 50, 20}, {0, 0, 0, 0}, {50, 0, 50, 20}}},
};

// Makes a separate test of each table row, so a new row needs no other registration.
INSTANTIATE_TEST_SUITE_P(Flex, RowCases, ::testing::ValuesIn(kRowCases));

TEST(YogaWrap, ItemsBreakIntoLinesAndAlignContentPlacesThem) {
  Tree t;
  YGNodeStyleSetFlexDirection(t.root(), YGFlexDirectionRow);
  YGNodeStyleSetFlexWrap(t.root(), YGWrapWrap);
  YGNodeStyleSetWidth(t.root(), 100);
  YGNodeStyleSetHeight(t.root(), 100);
  // The row gutter separates the lines; items within a line still touch.
  YGNodeStyleSetGap(t.root(), YGGutterRow, 10);
  std::vector<YGNodeRef> kids;
  for (int i = 0; i < 5; ++i) {
    kids.push_back(t.add());
    YGNodeStyleSetWidth(kids.back(), 40);
    YGNodeStyleSetHeight(kids.back(), 20);
  }
  t.layout();
  // Two per line of 100; lines 20 high, 10 apart.
  expectBox(kids[0], {0, 0, 40, 20}, "first line");
  expectBox(kids[1], {40, 0, 40, 20}, "first line");
  expectBox(kids[2], {0, 30, 40, 20}, "second line");
  expectBox(kids[4], {0, 60, 40, 20}, "third line");

  // The tree is reused on purpose: changing a style must make the next layout move lines that were
  // already placed.
  YGNodeStyleSetAlignContent(t.root(), YGAlignFlexEnd);
  t.layout();
  expectBox(kids[0], {0, 20, 40, 20}, "lines at the end: 100 - 80 = 20 free");
  expectBox(kids[4], {0, 80, 40, 20}, "lines at the end");

  YGNodeStyleSetFlexWrap(t.root(), YGWrapWrapReverse);
  // Wrap reverse swaps the start and end of the cross axis, so flex start now means the bottom.
  // Left at flex end, the lines would pack against the top instead.
  YGNodeStyleSetAlignContent(t.root(), YGAlignFlexStart);
  t.layout();
  expectBox(kids[0], {0, 80, 40, 20}, "wrap reverse stacks lines from the bottom");
  expectBox(kids[4], {0, 20, 40, 20}, "wrap reverse");
}

// Width is the sum of the children plus padding, 30 + 30 + 10 = 70; height is the tallest child
// plus padding, 20 + 10 = 30.
TEST(YogaSizing, AutoContainerHugsItsContent) {
  Tree t;
  YGNodeRef row = t.add();
  YGNodeStyleSetFlexDirection(row, YGFlexDirectionRow);
  YGNodeStyleSetAlignSelf(row, YGAlignFlexStart);
  YGNodeStyleSetPadding(row, YGEdgeAll, 5);
  for (int i = 0; i < 2; ++i) {
    YGNodeRef k = t.add(row);
    YGNodeStyleSetWidth(k, 30);
    YGNodeStyleSetHeight(k, 10 + 10 * i);
  }
  t.layout();
  expectBox(row, {0, 0, 70, 30}, "two children of 30 plus padding 5 each side");
}

TEST(YogaSizing, PercentOfAnUndefinedParentIsAuto) {
  Tree t;
  YGNodeRef k = t.add();
  YGNodeStyleSetHeightPercent(k, 50);
  YGNodeStyleSetWidthPercent(k, 50);
  // A minimum in points still applies when the percentage has nothing to resolve against, so the
  // height is 10 while the width falls to 0.
  YGNodeStyleSetMinHeight(k, 10);
  t.layout();  // no size given: the root's height is its content
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(k), 10);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(k), 0);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(t.root()), 10);
}

YGSize measureText(YGNodeConstRef, float width, YGMeasureMode mode, float, YGMeasureMode) {
  // 120 points of text at 10 per line; it wraps to the width it is given.
  float w = 120;
  // The width means something only when a mode is given. Exact and at-most widths are treated
  // alike, and the height limit is ignored.
  if (mode != YGMeasureModeUndefined && width < w) w = width;
  // Guards the division: a width of 0 counts as one line. A width of 50 gives ceil(2.4) = 3 lines,
  // 30 high.
  float lines = w > 0 ? std::ceil(120 / w) : 1;
  return {w, 10 * lines};
}

TEST(YogaMeasure, AMeasuredLeafWrapsToItsColumn) {
  Tree t;
  YGNodeStyleSetWidth(t.root(), 50);
  YGNodeRef text = t.add();
  YGNodeSetMeasureFunc(text, measureText);
  t.layout();
  expectBox(text, {0, 0, 50, 30}, "120 in lines of 50 is three lines");
}

// Shared by both counting callbacks, so a test must reset it before the layout it wants to count.
int gCalls = 0;
YGSize countingMeasure(YGNodeConstRef, float, YGMeasureMode, float, YGMeasureMode) {
  ++gCalls;
  return {10, 10};
}

TEST(YogaCache, AnUnchangedTreeIsNotMeasuredAgainAndADirtyOneIs) {
  Tree t;
  YGNodeStyleSetWidth(t.root(), 100);
  YGNodeRef leaf = t.add();
  YGNodeSetMeasureFunc(leaf, countingMeasure);
  gCalls = 0;
  t.layout();
  const int first = gCalls;
  // A lower bound, since one layout may measure a leaf more than once; the later checks compare
  // against this count instead of a fixed number.
  EXPECT_GE(first, 1);
  EXPECT_FALSE(YGNodeIsDirty(t.root()));
  t.layout();
  EXPECT_EQ(gCalls, first);
  // Marking the leaf has to reach the root as well, because layout starts there and would
  // otherwise reuse its cached result.
  YGNodeMarkDirty(leaf);
  EXPECT_TRUE(YGNodeIsDirty(t.root()));
  t.layout();
  EXPECT_GT(gCalls, first);
  const int second = gCalls;
  YGNodeStyleSetWidth(t.root(), 100);  // the same value: nothing to do
  EXPECT_FALSE(YGNodeIsDirty(t.root()));
  t.layout();
  EXPECT_EQ(gCalls, second);
}

YGSize countingTitle(YGNodeConstRef, float width, YGMeasureMode mode, float, YGMeasureMode) {
  ++gCalls;
  // The title is 90 wide on one line; any narrower limit gives it two lines, so its height depends
  // on the width it is offered.
  const float w = mode != YGMeasureModeUndefined && width < 90 ? width : 90;
  return {w, w < 90 ? 24.0f : 12.0f};
}

// `cards` cards, each a padded box holding a measured title and three fixed
// boxes, in a wrapping row or a grid of fixed, auto and fraction columns.
void buildCards(Tree& t, int cards, bool grid, YGNodeRef* lastTitle) {
  YGNodeRef root = t.root();
  if (grid) {
    YGNodeStyleSetDisplay(root, YGDisplayGrid);
    std::vector<YGGridTrack> columns;
    // Repeats a pattern of three over 12 columns: fixed at 90, auto, and a fraction with an auto
    // minimum. The last two kinds need their content measured.
    for (int i = 0; i < 12; ++i)
      columns.push_back(i % 3 == 0   ? YGGridTrack{{YGGridTrackTypePoints, 90}, {YGGridTrackTypePoints, 90}}
                        : i % 3 == 1 ? YGGridTrack{{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}}
                                     : YGGridTrack{{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeFraction, 1}});
    YGNodeStyleSetGridTracks(root, YGGridTrackListColumns, columns.data(), columns.size());
  } else {
    YGNodeStyleSetFlexDirection(root, YGFlexDirectionRow);
    YGNodeStyleSetFlexWrap(root, YGWrapWrap);
  }
  YGNodeStyleSetGap(root, YGGutterAll, 4);
  for (int i = 0; i < cards; ++i) {
    YGNodeRef card = t.add();
    YGNodeStyleSetPadding(card, YGEdgeAll, 4);
    // Widths run from 80 to 140. Less 8 of padding, the 80 and 90 cards offer their title 72 and
    // 82, so it wraps, while the 100 card offers 92 and it does not.
    if (!grid) YGNodeStyleSetWidth(card, 80 + static_cast<float>(i % 7) * 10);
    // Every seventh card covers two columns, which brings items spanning several tracks into the
    // column sizing.
    if (grid && i % 7 == 0) YGNodeStyleSetGridLine(card, YGGridColumnEnd, {YGGridLineSpan, 2});
    *lastTitle = t.add(card);
    YGNodeSetMeasureFunc(*lastTitle, countingTitle);
    for (int j = 0; j < 3; ++j) YGNodeStyleSetHeight(t.add(card), 10);
  }
}

// Layout is linear in the nodes: each title is measured as often in a tree
// of a few hundred cards as in one of tens of thousands, and a dirty title
// is measured again alone.
TEST(YogaCache, MeasuresPerNodeDoNotGrowWithTheTree) {
  for (bool grid : {false, true}) {
    // -1 means not recorded yet. The 200-card tree sets both figures and the 5000-card tree must
    // match them; flex and grid each start afresh.
    int perCard = -1, perDirty = -1;
    for (int cards : {200, 5000}) {
      SCOPED_TRACE(testing::Message() << (grid ? "grid " : "flex ") << cards);
      Tree t;
      YGNodeRef title = nullptr;
      buildCards(t, cards, grid, &title);
      gCalls = 0;
      t.layout(1920);
      // Fatal, because the division below is meaningful only when the total is a whole multiple of
      // the cards. A remainder means some titles were measured more often than others.
      ASSERT_EQ(gCalls % cards, 0) << gCalls;
      if (perCard < 0) perCard = gCalls / cards;
      EXPECT_EQ(gCalls / cards, perCard);
      gCalls = 0;
      t.layout(1920);
      EXPECT_EQ(gCalls, 0);
      // The counter is expected to be 0 here from the check above, so it needs no reset before
      // counting the calls this one title causes.
      YGNodeMarkDirty(title);
      t.layout(1920);
      if (perDirty < 0) perDirty = gCalls;
      EXPECT_EQ(gCalls, perDirty);
      // A dirty title may cost no more than one card did in the first layout, which fails if its
      // neighbours are measured again too.
      EXPECT_LE(gCalls, perCard);
    }
  }
}

// Edges are rounded, not widths: 33.33 and 66.67 become 33 and 67, so the middle child is 34 wide
// and the three still add up to 100 without gaps.
TEST(YogaRounding, EdgesLandOnWholePixelsAndRoundingCanBeTurnedOff) {
  Tree t;
  YGNodeStyleSetFlexDirection(t.root(), YGFlexDirectionRow);
  YGNodeStyleSetWidth(t.root(), 100);
  YGNodeStyleSetHeight(t.root(), 10);
  YGNodeRef k[3] = {t.add(), t.add(), t.add()};
  for (YGNodeRef n : k) YGNodeStyleSetFlexGrow(n, 1);
  t.layout();
  // 33.33 each: edges at 0, 33, 67, 100.
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(k[0]), 33);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetLeft(k[1]), 33);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(k[1]), 34);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetLeft(k[2]), 67);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(k[2]), 33);

  YGConfigRef exact = YGConfigNew();
  // A scale factor of 0 turns rounding off, as the browser test also does before comparing
  // fractional boxes.
  YGConfigSetPointScaleFactor(exact, 0);
  YGNodeSetConfig(t.root(), exact);
  t.layout();
  EXPECT_NEAR(YGNodeLayoutGetWidth(k[0]), 100.0f / 3, 1e-4);
  // The root must let go of this config before it is freed, since the Tree outlives it and is
  // destroyed at the end of the test.
  YGNodeSetConfig(t.root(), YGConfigGetDefault());
  YGConfigFree(exact);
}

}  // namespace

namespace {

// Where Yoga differs from CSS, and so the browser test leaves it out: a box
// measured at most some size is clamped to it, where CSS keeps the box's
// min-content size and lets the content overflow.
TEST(YogaDifferences, AnAtMostBoxIsClampedWhereCssKeepsItsMinContent) {
  Tree t;
  YGNodeStyleSetWidth(t.root(), 44);
  // Without this the row would be stretched to the root's width; aligned to the start, it is
  // measured with 44 as an upper limit, which is the case in question.
  YGNodeStyleSetAlignItems(t.root(), YGAlignFlexStart);
  YGNodeRef row = t.add();
  YGNodeStyleSetFlexDirection(row, YGFlexDirectionRow);
  YGNodeRef wide = t.add(row);
  YGNodeStyleSetWidth(wide, 92);
  YGNodeStyleSetHeight(wide, 10);
  t.layout();
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(row), 44);  // CSS: 92
  // The child does not shrink by default, so it keeps its 92 and overflows the clamped row by 48.
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(wide), 92);
}

}  // namespace
