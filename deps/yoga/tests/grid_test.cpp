// Grid and baseline cases whose boxes follow by hand from CSS Grid Layout and
// CSS Box Alignment, with the ones the browser test leaves out: lines before
// the explicit grid, far-off lines, virtual track sizes, line offsets and
// right-to-left grids.
#include <yoga/Yoga.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

YGGridTrack points(float v) { return {{YGGridTrackTypePoints, v}, {YGGridTrackTypePoints, v}}; }
YGGridTrack fraction(float v) { return {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeFraction, v}}; }
YGGridTrack autoTrack() { return {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}}; }

class Grid {
 public:
  Grid() : root_(YGNodeNew()) {
    YGNodeStyleSetDisplay(root_, YGDisplayGrid);
    YGConfigSetPointScaleFactor(config_, 0);
    YGNodeSetConfig(root_, config_);
  }
  ~Grid() {
    YGNodeFreeRecursive(root_);
    YGConfigFree(config_);
  }
  YGNodeRef root() { return root_; }
  void tracks(YGGridTrackList list, std::vector<YGGridTrack> t) {
    YGNodeStyleSetGridTracks(root_, list, t.data(), t.size());
  }
  YGNodeRef item(float w, float h) {
    YGNodeRef n = YGNodeNewWithConfig(config_);
    if (!std::isnan(w)) YGNodeStyleSetWidth(n, w);
    if (!std::isnan(h)) YGNodeStyleSetHeight(n, h);
    YGNodeInsertChild(root_, n, YGNodeGetChildCount(root_));
    return n;
  }
  void layout(float w = YGUndefined, float h = YGUndefined, YGDirection d = YGDirectionLTR) {
    YGNodeCalculateLayout(root_, w, h, d);
  }
  std::vector<float> lines(YGGutter axis) {
    std::vector<float> out(YGNodeLayoutGetGridLines(root_, axis, nullptr, 0));
    YGNodeLayoutGetGridLines(root_, axis, out.data(), out.size());
    return out;
  }

 private:
  YGConfigRef config_ = YGConfigNew();
  YGNodeRef root_;
};

void place(YGNodeRef n, YGGridLine cs, YGGridLine ce, YGGridLine rs, YGGridLine re) {
  YGNodeStyleSetGridLine(n, YGGridColumnStart, cs);
  YGNodeStyleSetGridLine(n, YGGridColumnEnd, ce);
  YGNodeStyleSetGridLine(n, YGGridRowStart, rs);
  YGNodeStyleSetGridLine(n, YGGridRowEnd, re);
}
constexpr YGGridLine kAuto{YGGridLineAuto, 0};
YGGridLine line(int v) { return {YGGridLineNumber, v}; }
YGGridLine span(int v) { return {YGGridLineSpan, v}; }

#define EXPECT_BOX(n, l, t, w, h)                 \
  do {                                            \
    EXPECT_FLOAT_EQ(YGNodeLayoutGetLeft(n), l);   \
    EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(n), t);    \
    EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(n), w);  \
    EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(n), h); \
  } while (0)

TEST(YogaGrid, FixedAutoAndFractionColumnsShareTheWidth) {
  // 320 wide: 50 fixed, an auto column as wide as its 40 item, three gaps of
  // 10, and 1fr:2fr of the remaining 200.
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(50), autoTrack(), fraction(1), fraction(2)});
  YGNodeStyleSetGap(g.root(), YGGutterColumn, 10);
  YGNodeRef a = g.item(NAN, 20), b = g.item(40, 20), c = g.item(NAN, 20), d = g.item(NAN, 30);
  YGNodeStyleSetWidth(g.root(), 320);
  g.layout();
  EXPECT_BOX(a, 0, 0, 50, 20);  // a fixed height is not stretched to the row's 30
  EXPECT_BOX(b, 60, 0, 40, 20);
  EXPECT_NEAR(YGNodeLayoutGetWidth(c), 200.0f / 3, 1e-3);
  EXPECT_NEAR(YGNodeLayoutGetLeft(d), 110 + 10 + 200.0f / 3, 1e-3);
  EXPECT_NEAR(YGNodeLayoutGetWidth(d), 400.0f / 3, 1e-3);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(g.root()), 30);
}

TEST(YogaGrid, SignedLinesAndSpansPlaceItems) {
  // Three 100 columns, rows of 20 made implicitly. Line -1 is the last line,
  // so -2 starts the last column; a span counts from the start line.
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(100), points(100), points(100)});
  g.tracks(YGGridTrackListAutoRows, {points(20)});
  YGNodeRef last = g.item(NAN, NAN), wide = g.item(NAN, NAN), flow = g.item(NAN, NAN);
  place(last, line(-2), kAuto, line(1), kAuto);
  place(wide, line(1), span(2), line(2), kAuto);
  g.layout();
  EXPECT_BOX(last, 200, 0, 100, 20);
  EXPECT_BOX(wide, 0, 20, 200, 20);
  // The automatic item takes the first free cell from the start, row by row.
  EXPECT_BOX(flow, 0, 0, 100, 20);
}

TEST(YogaGrid, AutoFlowByColumnsFillsColumnsFirst) {
  Grid g;
  g.tracks(YGGridTrackListRows, {points(10), points(10)});
  g.tracks(YGGridTrackListAutoColumns, {points(30)});
  YGNodeStyleSetGridAutoFlow(g.root(), YGGridAutoFlowColumn);
  YGNodeRef items[3] = {g.item(NAN, NAN), g.item(NAN, NAN), g.item(NAN, NAN)};
  g.layout();
  EXPECT_BOX(items[0], 0, 0, 30, 10);
  EXPECT_BOX(items[1], 0, 10, 30, 10);
  EXPECT_BOX(items[2], 30, 0, 30, 10);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(g.root()), 60);
}

TEST(YogaGrid, LinesBeforeTheExplicitGridMakeImplicitTracksThere) {
  // Two explicit 50 columns; line -4 is one line before line 1, so the item
  // makes an implicit column (auto, as wide as its 30) before them.
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(50), points(50)});
  YGNodeRef before = g.item(30, 10), first = g.item(NAN, 10);
  place(before, line(-4), kAuto, line(1), kAuto);
  place(first, line(1), kAuto, line(1), kAuto);
  g.layout();
  EXPECT_BOX(before, 0, 0, 30, 10);
  EXPECT_BOX(first, 30, 0, 50, 10);
  EXPECT_EQ(g.lines(YGGutterColumn), (std::vector<float>{0, 30, 80, 130}));
}

TEST(YogaGrid, ItemsSpanningTracksGrowTheTracksWithoutALimitFirst) {
  // A 60-tall item fixes row 1 and its limit. An item of 80 over rows 1-2
  // cannot grow row 1 past that limit and plans 20 for row 2; an item of 50
  // over rows 2-3 plans 25 for each; each track takes the larger plan.
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(10), points(10)});
  YGNodeRef a = g.item(NAN, 60), b = g.item(NAN, 80), c = g.item(NAN, 50);
  place(a, line(1), kAuto, line(1), kAuto);
  place(b, line(2), kAuto, line(1), span(2));
  place(c, line(1), kAuto, line(2), span(2));
  g.layout();
  EXPECT_EQ(g.lines(YGGutterRow), (std::vector<float>{0, 60, 85, 110}));
  EXPECT_BOX(c, 0, 60, 10, 50);
}

TEST(YogaGrid, SelfAlignmentAndContentDistribution) {
  // Two 40 columns centred in 200: the tracks start at 60. The items sit at
  // the end of their cells across and at the centre down.
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(40), points(40)});
  g.tracks(YGGridTrackListRows, {points(40)});
  YGNodeStyleSetJustifyContent(g.root(), YGJustifyCenter);
  YGNodeStyleSetJustifyItems(g.root(), YGJustifyEnd);
  YGNodeStyleSetAlignItems(g.root(), YGAlignCenter);
  YGNodeStyleSetWidth(g.root(), 200);
  YGNodeRef a = g.item(10, 10), b = g.item(NAN, 20);
  YGNodeStyleSetJustifySelf(b, YGJustifyStretch);
  g.layout();
  EXPECT_BOX(a, 90, 15, 10, 10);
  EXPECT_BOX(b, 100, 10, 40, 20);
}

TEST(YogaGrid, RightToLeftColumnsRunFromTheRight) {
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(30), points(50)});
  YGNodeStyleSetWidth(g.root(), 100);
  YGNodeStyleSetPadding(g.root(), YGEdgeRight, 5);
  YGNodeRef a = g.item(NAN, 10), b = g.item(NAN, 10);
  g.layout(YGUndefined, YGUndefined, YGDirectionRTL);
  EXPECT_BOX(a, 65, 0, 30, 10);
  EXPECT_BOX(b, 15, 0, 50, 10);
  EXPECT_EQ(g.lines(YGGutterColumn), (std::vector<float>{95, 65, 15}));
}

TEST(YogaGrid, VirtualSizesAddTracksAndFloorAutoFractions) {
  // No children at all: the listed sizes alone size the grid. Rows of 1fr
  // with an automatic minimum take at least their listed sizes.
  Grid g;
  g.tracks(YGGridTrackListAutoRows, {fraction(1)});
  g.tracks(YGGridTrackListAutoColumns, {points(25)});
  const float rows[] = {10, NAN, 30}, columns[] = {5, 5};
  EXPECT_EQ(YGNodeSetGridVirtualSizes(g.root(), rows, 3, columns, 2), 1);
  g.layout();
  EXPECT_FLOAT_EQ(YGNodeLayoutGetWidth(g.root()), 50);  // two 25 columns; the points win
  EXPECT_EQ(g.lines(YGGutterRow),
            (std::vector<float>{0, 30, 60, 90}));  // fractions of an indefinite height: the largest
  // The same values again (NaN taken as 0) change nothing.
  const float same[] = {10, 0, 30};
  EXPECT_EQ(YGNodeSetGridVirtualSizes(g.root(), same, 3, columns, 2), 0);
  EXPECT_FALSE(YGNodeIsDirty(g.root()));
  // Values that line up but split differently are a change.
  const float moved[] = {10, 0, 30, 5};
  EXPECT_EQ(YGNodeSetGridVirtualSizes(g.root(), moved, 4, columns, 1), 1);
  EXPECT_EQ(YGNodeSetGridVirtualSizes(g.root(), nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(YGNodeSetGridVirtualSizes(g.root(), nullptr, 0, nullptr, 0), 0);
  g.layout();
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(g.root()), 0);  // a childless grid is an empty box again
}

TEST(YogaGrid, FarOffLinesAndHugeSpansStayBounded) {
  Grid g;
  g.tracks(YGGridTrackListColumns, {points(10)});
  YGNodeRef far = g.item(NAN, NAN), wide = g.item(NAN, NAN), zero = g.item(NAN, NAN);
  place(far, line(2000000000), kAuto, line(-2000000000), kAuto);
  place(wide, kAuto, span(2000000000), kAuto, span(3));
  place(zero, line(0), line(0), kAuto, kAuto);  // line 0 does not exist: automatic
  g.layout();
  EXPECT_TRUE(std::isfinite(YGNodeLayoutGetWidth(g.root())));
  EXPECT_LE(g.lines(YGGutterColumn).size(), 2002u);
  EXPECT_LE(g.lines(YGGutterRow).size(), 2002u);
}

TEST(YogaBaseline, RowItemsShareTheBaselineOfTheirFunctionsOrBottoms) {
  // Item a (30 tall) reports a baseline of 10; item b has none, so its
  // baseline is its bottom (20) plus its top margin 5 = 25. The shared
  // baseline is 25 down: a moves down 15, and the line is max(25, 15+30) = 45.
  YGConfigRef config = YGConfigNew();
  YGConfigSetPointScaleFactor(config, 0);
  YGNodeRef root = YGNodeNewWithConfig(config);
  YGNodeStyleSetFlexDirection(root, YGFlexDirectionRow);
  YGNodeStyleSetAlignItems(root, YGAlignBaseline);
  YGNodeRef a = YGNodeNewWithConfig(config), b = YGNodeNewWithConfig(config), c = YGNodeNewWithConfig(config);
  YGNodeStyleSetWidth(a, 10), YGNodeStyleSetHeight(a, 30);
  YGNodeSetBaselineFunc(a, [](YGNodeConstRef, float, float) { return 10.0f; });
  YGNodeStyleSetWidth(b, 10), YGNodeStyleSetHeight(b, 20), YGNodeStyleSetMargin(b, YGEdgeTop, 5);
  // c's baseline is that of its first child (a 12-tall box 3 down): 15.
  YGNodeRef inner = YGNodeNewWithConfig(config);
  YGNodeStyleSetHeight(inner, 12), YGNodeStyleSetMargin(inner, YGEdgeTop, 3);
  YGNodeInsertChild(c, inner, 0);
  YGNodeStyleSetWidth(c, 10);
  YGNodeInsertChild(root, a, 0);
  YGNodeInsertChild(root, b, 1);
  YGNodeInsertChild(root, c, 2);
  YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(a), 15);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(b), 5);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(c), 10);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetHeight(root), 45);
  // A baseline function that answers NaN counts as none: the node's height.
  YGNodeSetBaselineFunc(a, [](YGNodeConstRef, float, float) { return NAN; });
  YGNodeMarkDirty(a);
  YGNodeCalculateLayout(root, YGUndefined, YGUndefined, YGDirectionLTR);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(a), 0);
  EXPECT_FLOAT_EQ(YGNodeLayoutGetTop(b), 10);
  YGNodeFreeRecursive(root);
  YGConfigFree(config);
}

}  // namespace
