// Bad input: each case must finish with finite, non-negative boxes.
#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Feeds the layout engine unusable sizes, a faulty measure callback, very large and very deep
// trees, and insertions that would form a cycle, then checks that layout finishes with usable
// boxes. Each test builds its own tree, lays it out from the root and frees it through that root,
// which takes the children with it. The shared check demands finite positions and sizes but a sign
// only of the sizes, so a box may sit at a negative offset. Where the result follows from
// arithmetic, the tests compare exact numbers instead.
void expectSane(YGNodeRef n) {
  EXPECT_TRUE(std::isfinite(YGNodeLayoutGetLeft(n)));
  EXPECT_TRUE(std::isfinite(YGNodeLayoutGetTop(n)));
  EXPECT_TRUE(std::isfinite(YGNodeLayoutGetWidth(n)));
  EXPECT_TRUE(std::isfinite(YGNodeLayoutGetHeight(n)));
  EXPECT_GE(YGNodeLayoutGetWidth(n), 0);
  EXPECT_GE(YGNodeLayoutGetHeight(n), 0);
}

TEST(YogaBadInput, NaNInfiniteAndNegativeSizesGiveFiniteBoxes) {
  // -50 is finite, so it tests the sign handling that the other three values can't isolate.
  const float bad[] = {NAN, INFINITY, -INFINITY, -50};
  for (float v : bad) {
    YGNodeRef root = YGNodeNew();
    YGNodeStyleSetFlexDirection(root, YGFlexDirectionRow);
    YGNodeStyleSetWidth(root, v);
    YGNodeStyleSetHeight(root, 100);
    YGNodeRef child = YGNodeNew();
    YGNodeInsertChild(root, child, 0);
    YGNodeStyleSetWidth(child, v);
    YGNodeStyleSetMinWidth(child, v);
    YGNodeStyleSetMaxHeight(child, v);
    YGNodeStyleSetMargin(child, YGEdgeAll, v);
    YGNodeStyleSetPadding(child, YGEdgeAll, v);
    YGNodeStyleSetBorder(child, YGEdgeAll, v);
    YGNodeStyleSetFlexGrow(child, v);
    YGNodeStyleSetFlexShrink(child, v);
    YGNodeStyleSetFlexBasis(child, v);
    YGNodeStyleSetAspectRatio(child, v);
    YGNodeStyleSetGap(root, YGGutterAll, v);
    // The bad value is also the available size, so the root's width has no usable source; only its
    // height of 100 is valid.
    YGNodeCalculateLayout(root, v, v, YGDirectionLTR);
    // Names the value in failures of the checks below it, and lasts until the end of this pass of
    // the loop.
    SCOPED_TRACE(v);
    expectSane(root);
    expectSane(child);
    YGNodeFreeRecursive(root);
  }
}

YGSize nanMeasure(YGNodeConstRef, float, YGMeasureMode, float, YGMeasureMode) { return {NAN, -INFINITY}; }

TEST(YogaBadInput, AMeasureThatAnswersNaNMeasuresNothing) {
  YGNodeRef root = YGNodeNew();
  // Without this the default stretch would widen the leaf to 200 and hide what the measure gave.
  YGNodeStyleSetAlignItems(root, YGAlignFlexStart);
  YGNodeRef leaf = YGNodeNew();
  YGNodeSetMeasureFunc(leaf, nanMeasure);
  YGNodeStyleSetPadding(leaf, YGEdgeAll, 3);
  YGNodeInsertChild(root, leaf, 0);
  YGNodeCalculateLayout(root, 200, YGUndefined, YGDirectionLTR);
  // The measured size counts as 0, which leaves the padding: 0 + 3 + 3 = 6.
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(leaf), 6);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(leaf), 6);
  YGNodeFreeRecursive(root);
}

TEST(YogaBadInput, AMillionChildrenInOneRow) {
  YGNodeRef root = YGNodeNew();
  YGNodeStyleSetFlexDirection(root, YGFlexDirectionRow);
  YGNodeStyleSetFlexWrap(root, YGWrapWrap);
  YGNodeStyleSetWidth(root, 1000);
  const size_t count = 1000000;
  for (size_t i = 0; i < count; ++i) {
    YGNodeRef k = YGNodeNew();
    YGNodeStyleSetWidth(k, 1);
    YGNodeStyleSetHeight(k, 1);
    YGNodeStyleSetFlexGrow(k, 1);
    YGNodeInsertChild(root, k, i);
  }
  YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
  // A thousand lines of a thousand.
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(root), 1000);
  YGNodeRef last = YGNodeGetChild(root, count - 1);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetLeft(last), 999);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(last), 999);
  YGNodeFreeRecursive(root);
}

TEST(YogaBadInput, NestingTenThousandDeepFinishes) {
  YGNodeRef root = YGNodeNew();
  YGNodeStyleSetWidth(root, 100);
  YGNodeRef parent = root;
  // Keeps each node by depth, root at 0, so that a node at a known level can be checked without
  // walking the tree.
  std::vector<YGNodeRef> chain{root};
  for (int i = 0; i < 10000; ++i) {
    YGNodeRef k = YGNodeNew();
    YGNodeStyleSetPadding(k, YGEdgeTop, 1);
    YGNodeInsertChild(parent, k, 0);
    chain.push_back(k);
    parent = k;
  }
  YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
  expectSane(root);
  expectSane(chain.back());
  // The padding is on top only, so the width of 100 passes down through stretching undiminished.
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(chain[10]), 100);
  YGNodeStyleSetPadding(chain.back(), YGEdgeTop, 2);  // dirt walks up 10,000 owners
  EXPECT_TRUE(YGNodeIsDirty(root));
  YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
  YGNodeFreeRecursive(root);
}

TEST(YogaBadInput, GridsNestedTenThousandDeepAndAMillionGridItemsFinish) {
  YGNodeRef root = YGNodeNew();
  YGNodeStyleSetWidth(root, 100);
  YGNodeRef parent = root;
  YGGridTrack fr{{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeFraction, 1}};
  for (int i = 0; i < 10000; ++i) {
    YGNodeRef k = YGNodeNew();
    YGNodeStyleSetDisplay(k, YGDisplayGrid);
    YGNodeStyleSetGridTracks(k, YGGridTrackListColumns, &fr, 1);
    YGNodeInsertChild(parent, k, 0);
    parent = k;
  }
  YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
  // The deepest grid is the one checked, as its box depends on all the levels above it.
  expectSane(parent);
  YGNodeFreeRecursive(root);

  YGNodeRef grid = YGNodeNew();
  YGNodeStyleSetDisplay(grid, YGDisplayGrid);
  std::vector<YGGridTrack> columns(1000, YGGridTrack{{YGGridTrackTypePoints, 1}, {YGGridTrackTypePoints, 1}});
  YGNodeStyleSetGridTracks(grid, YGGridTrackListColumns, columns.data(), columns.size());
  const size_t count = 1000000;
  for (size_t i = 0; i < count; ++i) YGNodeInsertChild(grid, YGNodeNew(), i);
  YGNodeCalculateLayout(grid, YGUndefined, YGUndefined, YGDirectionLTR);
  YGNodeRef last = YGNodeGetChild(grid, count - 1);
  // Automatic placement fills 1000 columns row by row, so item 999999 lands in column 999999 %
  // 1000 = 999, each column being 1 wide.
  EXPECT_FLOAT_EQ(YGNodeLayoutGetLeft(last), 999);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(grid), 1000);
  YGNodeFreeRecursive(grid);
}

TEST(YogaBadInput, TreeEditsThatWouldMakeACycleAreRefused) {
  YGNodeRef a = YGNodeNew(), b = YGNodeNew();
  YGNodeInsertChild(a, b, 0);
  // b is already a's child, so this would close a loop; the next line tries the shortest loop, a
  // node inside itself.
  YGNodeInsertChild(b, a, 0);
  YGNodeInsertChild(a, a, 0);
  EXPECT_EQ(YGNodeGetChildCount(b), 0u);
  EXPECT_EQ(YGNodeGetChildCount(a), 1u);
  // An index past the last child gives null.
  EXPECT_EQ(YGNodeGetChild(a, 5), nullptr);
  // Layout and the recursive free both walk the tree, so they finish only if neither refused
  // insertion left a link behind.
  YGNodeCalculateLayout(a, 10, 10, YGDirectionLTR);
  YGNodeFreeRecursive(a);
}

}  // namespace
