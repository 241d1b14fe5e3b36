// Layout components: the style appliers against a Yoga node, grid tracks and
// placements, and small files whose boxes follow by hand from their styles.
#include "draw_support.hpp"
#include "rive/generated/all_types.hpp"
#include "rive/layout/grid_track.hpp"
#include "rive/layout/layout_component_style.hpp"
#include "rive/layout/layout_participant.hpp"
#include "rive/layout_component.hpp"

#include <cmath>
#include <memory>

namespace {
using namespace rivetest;

// Style and component keys the fixtures write.
enum LayoutKey : uint16_t {
  kGapH = 498,
  kGapV = 499,
  kPaddingLeft = 512,
  kPaddingTop = 514,
  kFlexDirection = 598,
  kDirection = 599,
  kBorderLeft = 504,
  kBorderRight = 505,
  kGapHUnit = 625,
  kGapVUnit = 626,
  kPaddingLeftUnit = 617,
  kPaddingTopUnit = 619,
  kWidthSizing = 655,
  kHeightSizing = 656,
  kAlignment = 632,
  kGridMode = 1059,
  kStyleId = 494,
  kTrackList = 1061,
  kTrackSizeType = 1062,
  kTrackSize = 1063,
  kGridColumn = 1047,
  kGridRow = 1048,
  kClip = 196,
  kAnimationStyle = 589,
  kInterpolationType = 590,
  kInterpolatorId = 591,
  kInterpolationTime = 592,
  kCornersLinked = 639,
  kCornerTL = 640,
};
enum LayoutType : uint16_t { tLayoutComponent = 409, tLayoutStyle = 420, tGridTrack = 1058, tGridPlacement = 1068 };

// A Yoga node and a style to apply to it, freed together.
struct Applied {
  YGNodeRef node = YGNodeNew();
  rive::LayoutComponentStyle style;
  ~Applied() { YGNodeFree(node); }
  void run(const rive::LayoutSyncContext& context = {}) {
    style.applySizing(node, context);
    style.applyContainer(node, context);
    style.applyItem(node, context);
  }
};

TEST(LayoutStyle, RightToLeftSwapsLeftAndRightEdgesButNotGaps) {
  Applied a;
  a.style.borderLeft(4);
  a.style.borderLeftUnitsValue(1);
  a.style.paddingRight(3);
  a.style.paddingRightUnitsValue(1);
  a.style.marginLeft(2);
  a.style.marginLeftUnitsValue(1);
  a.style.gapHorizontal(7);
  a.style.gapHorizontalUnitsValue(1);
  rive::LayoutSyncContext rtl;
  rtl.leftToRight = false;
  rtl.hasParentLayout = true;
  a.run(rtl);
  EXPECT_EQ(YGNodeStyleGetBorder(a.node, YGEdgeRight), 4);
  EXPECT_TRUE(std::isnan(YGNodeStyleGetBorder(a.node, YGEdgeLeft)) || YGNodeStyleGetBorder(a.node, YGEdgeLeft) == 0);
  EXPECT_EQ(YGNodeStyleGetPadding(a.node, YGEdgeLeft).value, 3);
  EXPECT_EQ(YGNodeStyleGetMargin(a.node, YGEdgeRight).value, 2);
  EXPECT_EQ(YGNodeStyleGetGap(a.node, YGGutterColumn).value, 7);
}

TEST(LayoutStyle, MarginsOfARootArePointsAndAspectRatiosAtOrBelowZeroAreNone) {
  Applied a;
  a.style.marginLeft(10);
  a.style.marginLeftUnitsValue(2);
  a.style.aspectRatio(-1);
  a.run();  // no parent layout
  EXPECT_EQ(YGNodeStyleGetMargin(a.node, YGEdgeLeft).unit, YGUnitPoint);
  EXPECT_EQ(YGNodeStyleGetMargin(a.node, YGEdgeLeft).value, 10);
  EXPECT_TRUE(std::isnan(YGNodeStyleGetAspectRatio(a.node)));
  a.style.aspectRatio(1.5f);
  a.run();
  EXPECT_EQ(YGNodeStyleGetAspectRatio(a.node), 1.5f);
}

TEST(LayoutStyle, DisplayNoneWinsOverGrid) {
  Applied a;
  a.style.gridMode(1);
  a.run();
  EXPECT_EQ(YGNodeStyleGetDisplay(a.node), YGDisplayGrid);
  a.style.displayValue(1);
  a.run();
  EXPECT_EQ(YGNodeStyleGetDisplay(a.node), YGDisplayNone);
}

TEST(LayoutStyle, AlignmentBecomesJustifyAndAlignAlongTheFlexDirection) {
  struct Case {
    uint32_t alignment, direction;
    YGJustify justify;
    YGAlign align;
  } cases[] = {
      {5, 2, YGJustifyFlexEnd, YGAlignCenter},  // row: the column position is the main one
      {5, 0, YGJustifyCenter, YGAlignFlexEnd},  // column: the other way round
      {11, 2, YGJustifySpaceBetween, YGAlignFlexEnd},
      {11, 0, YGJustifySpaceBetween, YGAlignFlexEnd},
      {0, 2, YGJustifyFlexStart, YGAlignFlexStart},
      {13, 2, YGJustifyFlexEnd, YGAlignFlexEnd},  // above 11: end and end
  };
  for (const Case& c : cases) {
    Applied a;
    a.style.layoutAlignmentType(c.alignment);
    a.style.flexDirectionValue(c.direction);
    a.run();
    SCOPED_TRACE(testing::Message() << "alignment " << c.alignment << " direction " << c.direction);
    EXPECT_EQ(YGNodeStyleGetJustifyContent(a.node), c.justify);
    EXPECT_EQ(YGNodeStyleGetAlignItems(a.node), c.align);
    EXPECT_EQ(YGNodeStyleGetAlignContent(a.node), c.align);
  }
}

TEST(LayoutStyle, AStackGridAlignsItsItemsByTheAlignment) {
  struct Case {
    uint32_t alignment;
    YGJustify justify;
    YGAlign align;
  } cases[] = {
      {4, YGJustifyCenter, YGAlignCenter},
      {8, YGJustifyEnd, YGAlignEnd},
      {10, YGJustifyCenter, YGAlignStart},
      {12, YGJustify(9), YGAlignStretch},  // keeps justifyItems (9 here) and Yoga's align items
  };
  for (const Case& c : cases) {
    Applied a;
    a.style.gridMode(2);
    a.style.justifyItems(9);
    a.style.layoutAlignmentType(c.alignment);
    a.run();
    SCOPED_TRACE(c.alignment);
    EXPECT_EQ(YGNodeStyleGetJustifyItems(a.node), c.justify);
    EXPECT_EQ(YGNodeStyleGetAlignItems(a.node), c.align);
    // One cell: 0 points to 1 fraction each way, no implicit tracks.
    YGGridTrack t[2];
    ASSERT_EQ(YGNodeStyleGetGridTracks(a.node, YGGridTrackListColumns, t, 2), 1u);
    EXPECT_EQ(t[0].min.type, YGGridTrackTypePoints);
    EXPECT_EQ(t[0].max.type, YGGridTrackTypeFraction);
    EXPECT_EQ(YGNodeStyleGetGridTracks(a.node, YGGridTrackListAutoRows, t, 2), 0u);
  }
}

TEST(LayoutStyle, GridChildrenJustifySelfByTheirSizing) {
  struct Case {
    uint32_t justifySelf;
    bool hugs, fills;
    YGJustify want;
  } cases[] = {
      {6, true, false, YGJustifyFlexStart},  // auto under stretch items, hugging: not stretched
      {8, true, false, YGJustifyStart},
      {8, false, true, YGJustifyStretch},  // filling stretches whatever it asks
      {6, false, false, YGJustifyAuto},
  };
  for (const Case& c : cases) {
    Applied a;
    a.style.justifySelf(c.justifySelf);
    rive::LayoutSyncContext context;
    context.parentIsGrid = true;
    context.parentJustifyItems = 7;
    context.widthHugs = c.hugs;
    context.widthFills = c.fills;
    context.hasParentLayout = true;
    a.run(context);
    EXPECT_EQ(YGNodeStyleGetJustifySelf(a.node), c.want) << c.justifySelf << " " << c.hugs << c.fills;
  }
}

TEST(LayoutStyle, HuggingSizingKeepsTheIntrinsicFlag) {
  rive::LayoutComponentStyle style;
  style.layoutWidthScaleType(2);
  EXPECT_TRUE(style.intrinsicallySizedValue());
  style.layoutWidthScaleType(0);
  EXPECT_FALSE(style.intrinsicallySizedValue());
  style.layoutHeightScaleType(2);
  EXPECT_TRUE(style.intrinsicallySizedValue());
}

TEST(GridTracks, TrackSizesBecomeYogaMinimumsAndMaximums) {
  struct Case {
    uint32_t type;
    float size;
    uint32_t maxType;
    float maxSize;
    YGGridTrack want;
  } cases[] = {
      {3, 2, 0, 0, {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeFraction, 2}}},
      {1, 100, 4, 2, {{YGGridTrackTypePoints, 100}, {YGGridTrackTypeFraction, 2}}},
      {3, 5, 2, 40, {{YGGridTrackTypeFraction, 5}, {YGGridTrackTypePoints, 40}}},  // passed on as it is
      {2, 25, 0, 0, {{YGGridTrackTypePercent, 25}, {YGGridTrackTypePercent, 25}}},
      {0, 9, 0, 0, {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}}},
      {7, 9, 9, 3, {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}}},
  };
  for (const Case& c : cases) {
    rive::GridTrack track;
    track.trackSizeType(c.type);
    track.trackSize(c.size);
    track.trackMaxSizeType(c.maxType);
    track.trackMaxSize(c.maxSize);
    YGGridTrack got;
    ASSERT_TRUE(track.yogaTrack(&got));
    SCOPED_TRACE(testing::Message() << c.type << " " << c.maxType);
    EXPECT_EQ(got.min.type, c.want.min.type);
    EXPECT_EQ(got.min.value, c.want.min.value);
    EXPECT_EQ(got.max.type, c.want.max.type);
    EXPECT_EQ(got.max.value, c.want.max.value);
  }
  rive::GridTrack ignored;
  ignored.trackList(4);
  YGGridTrack t;
  EXPECT_FALSE(ignored.yogaTrack(&t));
}

TEST(GridTracks, PlacementsWriteSignedLinesAndSpans) {
  struct Case {
    int32_t column, span;
    YGGridLine start, end;
  } cases[] = {
      {2, 3, {YGGridLineNumber, 2}, {YGGridLineSpan, 3}},
      {-1, 1, {YGGridLineNumber, -2}, {YGGridLineAuto, 0}},
      {0, 3, {YGGridLineAuto, 0}, {YGGridLineSpan, 3}},
      {0, 0, {YGGridLineAuto, 0}, {YGGridLineAuto, 0}},
  };
  for (const Case& c : cases) {
    YGNodeRef node = YGNodeNew();
    rive::setGridPlacement(node, c.column, 1, c.span, 1);
    const YGGridLine start = YGNodeStyleGetGridLine(node, YGGridColumnStart);
    const YGGridLine end = YGNodeStyleGetGridLine(node, YGGridColumnEnd);
    EXPECT_EQ(start.kind, c.start.kind) << c.column;
    EXPECT_EQ(start.value, c.start.value) << c.column;
    EXPECT_EQ(end.kind, c.end.kind) << c.column;
    EXPECT_EQ(end.value, c.end.value) << c.column;
    YGNodeFree(node);
  }
}

// The boxes of layout components after the artboard's first update.
rive::LayoutBounds boundsOf(rive::ArtboardInstance& artboard, size_t objectIndex) {
  auto* component = static_cast<rive::LayoutComponent*>(artboard.objects()[objectIndex]);
  return component->layoutBounds();
}

// A backboard and an artboard of the given size whose style is object 1.
rivwriter::Writer layoutArtboard(float width, float height) {
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(tArtboard)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, width)
      .doubleProp(kHeight, height)
      .uintProp(kStyleId, 1)
      .boolProp(kClip, false)
      .end();
  return w;
}

TEST(LayoutFiles, ARowPlacesItsChildrenAndTheirContentFollows) {
  // A 200 x 100 artboard laid out as a row with padding 10 and a gap of 10:
  // A (50 x 30) at (10, 10) and B (60 x 30) at (70, 10). B's red background
  // draws its 60 x 30 box there, and a shape at (5, 5) in B sits at (75, 15).
  auto w = layoutArtboard(200, 100);
  w.object(tLayoutStyle)
      .uintProp(kParent, 0)
      .uintProp(kFlexDirection, 2)
      .doubleProp(kPaddingLeft, 10)
      .uintProp(kPaddingLeftUnit, 1)
      .doubleProp(kPaddingTop, 10)
      .uintProp(kPaddingTopUnit, 1)
      .doubleProp(kGapH, 10)
      .uintProp(kGapHUnit, 1)
      .end();  // 1
  w.object(tLayoutComponent)
      .uintProp(kParent, 0)
      .uintProp(kStyleId, 3)
      .doubleProp(kWidth, 50)
      .doubleProp(kHeight, 30)
      .end();                                         // 2
  w.object(tLayoutStyle).uintProp(kParent, 2).end();  // 3
  w.object(tLayoutComponent)
      .uintProp(kParent, 0)
      .uintProp(kStyleId, 5)
      .doubleProp(kWidth, 60)
      .doubleProp(kHeight, 30)
      .end();                                                                               // 4
  w.object(tLayoutStyle).uintProp(kParent, 4).end();                                        // 5
  w.object(tFill).uintProp(kParent, 4).end();                                               // 6
  w.object(tSolidColor).uintProp(kParent, 6).colorProp(kColor, 0xFFFF0000).end();           // 7
  w.object(tShape).uintProp(kParent, 4).doubleProp(kNodeX, 5).doubleProp(kNodeY, 5).end();  // 8
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  const rive::LayoutBounds a = boundsOf(artboard, 2), b = boundsOf(artboard, 4);
  EXPECT_EQ(a.left, 10);
  EXPECT_EQ(a.top, 10);
  EXPECT_EQ(a.width, 50);
  EXPECT_EQ(b.left, 70);
  EXPECT_EQ(b.top, 10);
  EXPECT_EQ(b.width, 60);
  EXPECT_EQ(b.height, 30);
  auto* shape = static_cast<rive::Shape*>(artboard.objects()[8]);
  expectNear(shape->worldTransform().translation(), rive::Vec2D(75, 15));
  // The one path drawn is B's background: its box in B's space, placed at B.
  const auto paths = drawn->renderer.paths();
  ASSERT_EQ(paths.size(), 1u);
  const rive::AABB box = paths[0]->path.bounds();
  EXPECT_EQ(box.minX, 0);
  EXPECT_EQ(box.maxX, 60);
  EXPECT_EQ(box.maxY, 30);
  expectNear(paths[0]->transform.translation(), rive::Vec2D(70, 10));
}

TEST(LayoutFiles, AGridPlacesItemsByTracksPlacementsAndHostCells) {
  // Columns of 100 points and 1 fraction in 300; the items fill their cells
  // and are 20 tall. Item 3 is placed at column -1 (the last), row 2.
  auto w = layoutArtboard(300, 100);
  w.object(tLayoutStyle).uintProp(kParent, 0).uintProp(kGridMode, 1).end();  // 1
  w.object(tGridTrack)
      .uintProp(kParent, 0)
      .uintProp(kTrackList, 0)
      .uintProp(kTrackSizeType, 1)
      .doubleProp(kTrackSize, 100)
      .end();  // 2
  w.object(tGridTrack)
      .uintProp(kParent, 0)
      .uintProp(kTrackList, 0)
      .uintProp(kTrackSizeType, 3)
      .doubleProp(kTrackSize, 1)
      .end();  // 3
  for (int i = 0; i < 3; ++i) {
    const uint32_t at = 4 + 2 * static_cast<uint32_t>(i);
    w.object(tLayoutComponent).uintProp(kParent, 0).uintProp(kStyleId, at + 1).doubleProp(kHeight, 20).end();
    w.object(tLayoutStyle).uintProp(kParent, at).uintProp(kWidthSizing, 1).end();
  }
  w.object(tGridPlacement).uintProp(kParent, 8).zigzagProp(kGridColumn, -1).zigzagProp(kGridRow, 2).end();  // 10
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  const rive::LayoutBounds c0 = boundsOf(artboard, 4), c1 = boundsOf(artboard, 6), c2 = boundsOf(artboard, 8);
  EXPECT_EQ(c0.left, 0);
  EXPECT_EQ(c0.width, 100);
  EXPECT_EQ(c1.left, 100);
  EXPECT_EQ(c1.width, 200);
  EXPECT_EQ(c2.left, 100);
  EXPECT_EQ(c2.top, 20);
  EXPECT_EQ(c2.height, 20);
  auto* grid = static_cast<rive::LayoutComponent*>(&artboard);
  std::vector<float> lines;
  EXPECT_EQ(grid->gridLinePositions(0, lines), 0);
  EXPECT_EQ(lines, (std::vector<float>{0, 100, 300}));

  // A host's cell wins over the placement; withdrawing it restores the placement.
  auto* first = static_cast<rive::LayoutComponent*>(artboard.objects()[4]);
  first->setGridCell(1, 2);
  artboard.advance(0);
  EXPECT_EQ(first->layoutBounds().left, 100);
  EXPECT_EQ(first->layoutBounds().top, 40);
  first->setGridCell(-1, -1);
  artboard.advance(0);
  EXPECT_EQ(first->layoutBounds().left, 0);
  EXPECT_EQ(first->layoutBounds().top, 0);
  ASSERT_NE(first->gridCell(), nullptr);
  EXPECT_FALSE(first->gridCell()->cellApplied);
}

TEST(LayoutFiles, VirtualSizesChangeTheGridOnlyWhenTheyDiffer) {
  auto w = layoutArtboard(100, 100);
  w.object(tLayoutStyle).uintProp(kParent, 0).uintProp(kGridMode, 1).end();
  w.object(tLayoutComponent).uintProp(kParent, 0).uintProp(kStyleId, 3).end();  // 2: a grid of its own
  w.object(tLayoutStyle)
      .uintProp(kParent, 2)
      .uintProp(kGridMode, 1)
      .uintProp(kWidthSizing, 2)
      .uintProp(kHeightSizing, 2)
      .end();
  // Implicit rows and columns of 1 fraction with an automatic minimum.
  w.object(tGridTrack)
      .uintProp(kParent, 2)
      .uintProp(kTrackList, 3)
      .uintProp(kTrackSizeType, 3)
      .doubleProp(kTrackSize, 1)
      .end();
  w.object(tGridTrack)
      .uintProp(kParent, 2)
      .uintProp(kTrackList, 2)
      .uintProp(kTrackSizeType, 3)
      .doubleProp(kTrackSize, 1)
      .end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  auto* list = static_cast<rive::LayoutComponent*>(drawn->artboard->objects()[2]);
  list->setVirtualSizes({NAN, 10}, {});
  drawn->artboard->advance(0);
  // Two rows of at least 0 and 10; fractions of a hugging size are the largest.
  EXPECT_EQ(list->layoutBounds().height, 20);
  list->setVirtualSizes({0, 10}, {});
  EXPECT_FALSE(YGNodeIsDirty(list->layoutNode()));
  list->setVirtualSizes({10, 20}, {30});
  list->setVirtualSizes({10}, {20, 30});
  EXPECT_TRUE(YGNodeIsDirty(list->layoutNode()));
  drawn->artboard->advance(0);
  EXPECT_EQ(list->layoutBounds().height, 10);
  EXPECT_EQ(list->layoutBounds().width, 60);
}

TEST(LayoutFiles, NewTransformRulesTurnAComponentAboutItsOrigin) {
  // A 200 x 100 component at (0, 0) turned by 90 degrees: about its centre
  // with a component origin of (0.5, 0.5), about its corner without one; a
  // file of format 7.0 does not turn it at all.
  constexpr float quarter = 1.57079632679f;
  for (int variant = 0; variant < 3; ++variant) {
    rivwriter::Writer w(7, variant == 2 ? 0 : 4);
    w.object(23)
        .end()
        .object(tArtboard)
        .stringProp(kName, "artboard")
        .doubleProp(kWidth, 400)
        .doubleProp(kHeight, 400)
        .uintProp(kStyleId, 1)
        .boolProp(kClip, false)
        .end();
    w.object(tLayoutStyle).uintProp(kParent, 0).end();  // 1
    w.object(tLayoutComponent)
        .uintProp(kParent, 0)
        .uintProp(kStyleId, 3)
        .doubleProp(kWidth, 200)
        .doubleProp(kHeight, 100)
        .doubleProp(kRotation, quarter)
        .end();                                         // 2
    w.object(tLayoutStyle).uintProp(kParent, 2).end();  // 3
    if (variant == 0) w.object(1039).uintProp(kParent, 2).doubleProp(1040, 0.5f).doubleProp(1041, 0.5f).end();
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const rive::Mat2D& m = static_cast<rive::LayoutComponent*>(drawn->artboard->objects()[2])->worldTransform();
    SCOPED_TRACE(variant);
    if (variant == 0) expectNear(m * rive::Vec2D(100, 50), rive::Vec2D(100, 50));  // the centre stays
    if (variant == 1) expectNear(m * rive::Vec2D(0, 0), rive::Vec2D(0, 0));        // the corner stays
    if (variant == 1) expectNear(m * rive::Vec2D(100, 0), rive::Vec2D(0, 100));
    if (variant == 2) expectNear(m * rive::Vec2D(100, 50), rive::Vec2D(100, 50));  // not turned
    if (variant == 2) expectNear(m * rive::Vec2D(200, 0), rive::Vec2D(200, 0));
  }
}

TEST(LayoutFiles, AClippingComponentClipsWhatItHoldsToItsBox) {
  // B (60 x 30 at 70, 10 as in the row above) clips its shape: the clip, in
  // world space, comes before the shape's path and is restored after it.
  auto w = layoutArtboard(200, 100);
  w.object(tLayoutStyle)
      .uintProp(kParent, 0)
      .uintProp(kFlexDirection, 2)
      .doubleProp(kPaddingLeft, 70)
      .uintProp(kPaddingLeftUnit, 1)
      .doubleProp(kPaddingTop, 10)
      .uintProp(kPaddingTopUnit, 1)
      .end();  // 1
  w.object(tLayoutComponent)
      .uintProp(kParent, 0)
      .uintProp(kStyleId, 3)
      .doubleProp(kWidth, 60)
      .doubleProp(kHeight, 30)
      .boolProp(kClip, true)
      .end();                                         // 2
  w.object(tLayoutStyle).uintProp(kParent, 2).end();  // 3
  w.object(tShape).uintProp(kParent, 2).end();        // 4
  w.object(tRectangle).uintProp(kParent, 4).doubleProp(kPathWidth, 500).doubleProp(kPathHeight, 500).end();
  w.object(tFill).uintProp(kParent, 4).end();
  w.object(tSolidColor).uintProp(kParent, 6).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const auto& commands = drawn->renderer.commands;
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].kind, DrawCommand::Kind::clip);
  const rive::AABB clip = commands[0].path.bounds();
  EXPECT_EQ(clip.minX, 70);
  EXPECT_EQ(clip.minY, 10);
  EXPECT_EQ(clip.maxX, 130);
  EXPECT_EQ(clip.maxY, 40);
  EXPECT_EQ(commands[1].kind, DrawCommand::Kind::path);
  EXPECT_EQ(drawn->renderer.balance(), 0);
}

TEST(LayoutFiles, AHuggingComponentTakesTheSizeOfTheShapesItHolds) {
  // Hugging both ways with a 40 x 20 and a 10 x 30 rectangle: 40 x 30.
  auto w = layoutArtboard(200, 100);
  w.object(tLayoutStyle).uintProp(kParent, 0).uintProp(kFlexDirection, 2).end();  // 1
  w.object(tLayoutComponent).uintProp(kParent, 0).uintProp(kStyleId, 3).end();    // 2
  w.object(tLayoutStyle)
      .uintProp(kParent, 2)
      .uintProp(kWidthSizing, 2)
      .uintProp(kHeightSizing, 2)
      .boolProp(606, true)
      .end();                                   // 3
  w.object(tShape).uintProp(kParent, 2).end();  // 4
  w.object(tRectangle).uintProp(kParent, 4).doubleProp(kPathWidth, 40).doubleProp(kPathHeight, 20).end();
  w.object(tShape).uintProp(kParent, 2).end();  // 6
  w.object(tRectangle).uintProp(kParent, 6).doubleProp(kPathWidth, 10).doubleProp(kPathHeight, 30).end();
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const rive::LayoutBounds b = boundsOf(*drawn->artboard, 2);
  EXPECT_EQ(b.width, 40);
  EXPECT_EQ(b.height, 30);
}

// A row artboard (200 x 100) holding a 50 x 30 component A (object 2) whose
// style (object 3) animates as `animationStyle` says; the artboard's own style
// animates linearly over 1 s, for children that inherit.
rivwriter::Writer animatedRow(uint8_t animationStyle, uint8_t type, float time, uint32_t interpolator = ~0u) {
  auto w = layoutArtboard(200, 100);
  w.object(tLayoutStyle)
      .uintProp(kParent, 0)
      .uintProp(kFlexDirection, 2)
      .uintProp(kAnimationStyle, 2)
      .uintProp(kInterpolationType, 1)
      .doubleProp(kInterpolationTime, 1)
      .end();  // 1
  w.object(tLayoutComponent)
      .uintProp(kParent, 0)
      .uintProp(kStyleId, 3)
      .doubleProp(kWidth, 50)
      .doubleProp(kHeight, 30)
      .end();  // 2
  w.object(tLayoutStyle)
      .uintProp(kParent, 2)
      .uintProp(kAnimationStyle, animationStyle)
      .uintProp(kInterpolationType, type)
      .doubleProp(kInterpolationTime, time)
      .uintProp(kInterpolatorId, interpolator)
      .end();  // 3
  // A cubic ease (object 4) for styles that name it.
  w.object(28).uintProp(kParent, 0).doubleProp(63, 0.42f).doubleProp(64, 0).doubleProp(65, 1).doubleProp(66, 1).end();
  return w;
}

// A's widths after each advance of 0.25 s once its width is set to `width`.
std::vector<float> widthsAfter(rive::ArtboardInstance& artboard, float width, int steps) {
  auto* a = static_cast<rive::LayoutComponent*>(artboard.objects()[2]);
  a->width(width);
  std::vector<float> widths;
  for (int i = 0; i < steps; ++i) {
    artboard.advance(0.25f);
    widths.push_back(a->layoutBounds().width);
  }
  return widths;
}

TEST(LayoutAnimation, NewBoundsAnimateOverTheStyleTimeAndRetargetingContinuesFromWhereTheyAre) {
  // Linear over 1 s from 50 to 100: the leg is set by the advance that lays
  // out, and each later advance moves by the progress reached before it.
  auto drawn = importAndDraw(animatedRow(2, 1, 1));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  EXPECT_EQ(widthsAfter(artboard, 100, 3), (std::vector<float>{50, 50, 62.5f}));
  // Back to 50 mid-way: the first leg runs on to its end (87.5 at 0.75 s),
  // and the second leaves from there: 87.5 - 37.5 x 0.25, 0.5, 0.75, then 50.
  EXPECT_EQ(widthsAfter(artboard, 50, 7), (std::vector<float>{75, 87.5f, 78.125f, 68.75f, 59.375f, 50, 50}));
  auto* a = static_cast<rive::LayoutComponent*>(artboard.objects()[2]);
  EXPECT_EQ(a->animationStatus(), 2);
}

TEST(LayoutAnimation, TheTypeTimeAndStyleDecideHowBoundsMove) {
  struct Case {
    const char* name;
    uint8_t animationStyle, type;
    float time;
    uint32_t interpolator;
    float afterThree;  // width after the third advance
  } cases[] = {
      {"linear type ignores the interpolator", 2, 1, 1, 4, 62.5f},
      {"no animation style jumps", 0, 1, 1, ~0u, 100},
      {"time 0 jumps", 2, 1, 0, ~0u, 100},
      {"type 0 jumps", 2, 0, 1, ~0u, 100},
      {"inherits the artboard's linear second", 1, 0, 0, ~0u, 62.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawn = importAndDraw(animatedRow(c.animationStyle, c.type, c.time, c.interpolator));
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    EXPECT_EQ(widthsAfter(*drawn->artboard, 100, 3).back(), c.afterThree);
  }
  // Another type runs the interpolator's curve.
  auto drawn = importAndDraw(animatedRow(2, 2, 1, 4));
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  const auto* ease = static_cast<const rive::KeyFrameInterpolator*>(drawn->artboard->objects()[4]);
  const float expected = 50 + 50 * ease->transform(0.25f);
  EXPECT_NE(expected, 62.5f);
  EXPECT_FLOAT_EQ(widthsAfter(*drawn->artboard, 100, 3).back(), expected);
}

TEST(LayoutAnimation, ARightToLeftComponentMirrorsItsCornersAndItsChildrenInheritTheDirection) {
  // Only the top-left radius is 8 on the child; under a right-to-left parent
  // it is drawn at the top right: the top edge runs from (0, 0) to (50 - 8, 0).
  for (uint8_t direction : {uint8_t(1), uint8_t(2)}) {
    auto w = layoutArtboard(200, 100);
    w.object(tLayoutStyle).uintProp(kParent, 0).uintProp(kFlexDirection, 2).uintProp(kDirection, direction).end();  // 1
    w.object(tLayoutComponent)
        .uintProp(kParent, 0)
        .uintProp(kStyleId, 3)
        .doubleProp(kWidth, 50)
        .doubleProp(kHeight, 30)
        .end();
    w.object(tLayoutStyle).uintProp(kParent, 2).boolProp(kCornersLinked, false).doubleProp(kCornerTL, 8).end();  // 3
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const rive::RawPath& path = static_cast<rive::LayoutComponent*>(drawn->artboard->objects()[2])->backgroundPath();
    SCOPED_TRACE(int(direction));
    ASSERT_GE(path.points().size(), 2u);
    if (direction == 1) {
      expectNear(path.points()[0], rive::Vec2D(8, 0));
      expectNear(path.points()[1], rive::Vec2D(50, 0));
    } else {
      expectNear(path.points()[0], rive::Vec2D(0, 0));
      expectNear(path.points()[1], rive::Vec2D(42, 0));
    }
  }
}

// Participant keys: sizing 655/656, units 607/608, fixed sizes and fill factors.
enum ParticipantKey : uint16_t { kWidthUnit = 607, kHeightUnit = 608, kFixedWidth = 1066, kFixedHeight = 1067 };
constexpr uint16_t tParticipant = 1066;

// An artboard laid out as a row (or the given flex direction and grid mode)
// holding a shape (object 2) with a rectangle (3) of the given size and a
// participant (4).
rivwriter::Writer participantRow(float boardWidth, float rectWidth, float rectHeight, uint32_t gridMode = 0,
                                 uint32_t flexDirection = 2) {
  auto w = layoutArtboard(boardWidth, 100);
  w.object(tLayoutStyle)
      .uintProp(kParent, 0)
      .uintProp(kFlexDirection, flexDirection)
      .uintProp(kGridMode, gridMode)
      .end();                                   // 1
  w.object(tShape).uintProp(kParent, 0).end();  // 2
  w.object(tRectangle).uintProp(kParent, 2).doubleProp(kPathWidth, rectWidth).doubleProp(kPathHeight, rectHeight).end();
  return w;
}

// The participant (4) of participantRow's shape, fixed at the given size.
void fixedParticipant(rivwriter::Writer& w, float width, float height) {
  w.object(tParticipant)
      .uintProp(kParent, 2)
      .doubleProp(kFixedWidth, width)
      .doubleProp(kFixedHeight, height)
      .uintProp(kWidthUnit, 1)
      .uintProp(kHeightUnit, 1)
      .end();
}

rive::LayoutParticipant* participantOf(rive::ArtboardInstance& artboard) {
  return static_cast<rive::LayoutParticipant*>(artboard.objects()[4]);
}

TEST(LayoutParticipants, AHuggingShapeMeasuresItsPathsCappedByAnAtMostOffer) {
  // A 40 x 20 rectangle hugging both ways: 40 x 20 in a wide column, 30 x 20
  // when the column offers 30 at most across.
  for (float board : {200.0f, 30.0f}) {
    auto w = participantRow(board, 40, 20, 0, 0);
    w.object(tParticipant).uintProp(kParent, 2).uintProp(kWidthSizing, 2).uintProp(kHeightSizing, 2).end();  // 4
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const rive::LayoutBounds& b = participantOf(*drawn->artboard)->layoutBounds();
    SCOPED_TRACE(board);
    EXPECT_EQ(b.width, std::min(board, 40.0f));
    EXPECT_EQ(b.height, 20);
  }
}

TEST(LayoutParticipants, AShapeIsStretchedSoItsPathBoundsLandOnTheBox) {
  // Fixed at 80 x 40 with a margin-free row: the rectangle (centred on its
  // origin, -20..20 by -10..10) is scaled by 2 and its corner moved to (0, 0).
  auto w = participantRow(200, 40, 20);
  fixedParticipant(w, 80, 40);
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::LayoutParticipant* participant = participantOf(*drawn->artboard);
  EXPECT_EQ(participant->shapeScale(), rive::Vec2D(2, 2));
  const rive::Mat2D& world = static_cast<rive::Shape*>(drawn->artboard->objects()[2])->worldTransform();
  expectNear(world * rive::Vec2D(-20, -10), rive::Vec2D(0, 0));
  expectNear(world * rive::Vec2D(20, 10), rive::Vec2D(80, 40));
  // A path without width keeps the x scale at 1.
  auto flat = participantRow(200, 0, 20);
  fixedParticipant(flat, 80, 40);
  auto drawnFlat = importAndDraw(flat);
  ASSERT_TRUE(drawnFlat->artboard) << drawnFlat->outcome.errors;
  EXPECT_EQ(participantOf(*drawnFlat->artboard)->shapeScale(), rive::Vec2D(1, 2));
}

TEST(LayoutParticipants, AShapeThatTheLayoutMovesFollowsAtItsSize) {
  // Padding of 30 moves the 40 x 20 box without resizing it: the shape's
  // paths follow to (30, 0) though their scale stays 1.
  auto w = participantRow(200, 40, 20);
  fixedParticipant(w, 40, 20);
  auto drawn = importAndDraw(w);
  ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
  rive::ArtboardInstance& artboard = *drawn->artboard;
  auto* shape = static_cast<rive::Shape*>(artboard.objects()[2]);
  expectNear(shape->worldTransform() * rive::Vec2D(-20, -10), rive::Vec2D(0, 0));
  auto* style = static_cast<rive::LayoutComponentStyle*>(artboard.objects()[1]);
  style->paddingLeft(30);
  style->paddingLeftUnitsValue(1);
  artboard.advance(0);
  EXPECT_EQ(participantOf(artboard)->layoutBounds().left, 30);
  EXPECT_EQ(participantOf(artboard)->shapeScale(), rive::Vec2D(1, 1));
  expectNear(shape->worldTransform() * rive::Vec2D(-20, -10), rive::Vec2D(30, 0));
  expectNear(shape->worldTransform() * rive::Vec2D(20, 10), rive::Vec2D(70, 20));
}

TEST(LayoutParticipants, AFillingParticipantGrowsInARowButNotUnderAGrid) {
  // Width fill in a 200 wide row: it takes the row; under a grid it keeps
  // flex grow 0 and its fill becomes justify self stretch instead.
  for (uint32_t gridMode : {0u, 1u}) {
    auto w = participantRow(200, 40, 20, gridMode);
    w.object(tParticipant)
        .uintProp(kParent, 2)
        .uintProp(kWidthSizing, 1)
        .doubleProp(kFixedHeight, 20)
        .uintProp(kHeightUnit, 1)
        .end();  // 4
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    YGNodeRef node = participantOf(*drawn->artboard)->layoutNode();
    ASSERT_NE(node, nullptr);
    SCOPED_TRACE(gridMode);
    EXPECT_EQ(YGNodeStyleGetFlexGrow(node), gridMode == 0 ? 1.0f : 0.0f);
    if (gridMode == 0)
      EXPECT_EQ(participantOf(*drawn->artboard)->layoutBounds().width, 200);
    else
      EXPECT_EQ(YGNodeStyleGetJustifySelf(node), YGJustifyStretch);
  }
}

TEST(LayoutParticipants, BoundsAnimateWithTheParentsSettingsAndATimeOfZeroJumps) {
  // The row animates linearly over 1 s; the participant's fixed width goes
  // from 40 to 80 and follows as a layout component would: 40, 40, 50.
  for (float time : {1.0f, 0.0f}) {
    auto w = participantRow(200, 40, 20);
    fixedParticipant(w, 40, 20);
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    rive::ArtboardInstance& artboard = *drawn->artboard;
    auto* style = static_cast<rive::LayoutComponentStyle*>(artboard.objects()[1]);
    style->animationStyleType(2);
    style->interpolationType(1);
    style->interpolationTime(time);
    rive::LayoutParticipant* participant = participantOf(artboard);
    artboard.advance(0);
    participant->fixedWidth(80);
    std::vector<float> widths;
    for (int i = 0; i < 3; ++i) {
      artboard.advance(0.25f);
      widths.push_back(participant->layoutBounds().width);
    }
    SCOPED_TRACE(time);
    EXPECT_EQ(widths, time > 0 ? (std::vector<float>{40, 40, 50}) : (std::vector<float>{80, 80, 80}));
  }
}

// An artboard laid out as a column (padding 10) holding an image (object 2)
// of a 16 x 16 asset and its participant (3), which the caller writes.
rivwriter::Writer imageColumn(float boardWidth) {
  rivwriter::Writer w;
  w.object(23).end().object(105).stringProp(kName, "img").end().object(106).bytesProp(212, {1, 2, 3}).end();
  w.object(tArtboard)
      .stringProp(kName, "artboard")
      .doubleProp(kWidth, boardWidth)
      .doubleProp(kHeight, 100)
      .uintProp(kStyleId, 1)
      .boolProp(kClip, false)
      .end();
  w.object(tLayoutStyle)
      .uintProp(kParent, 0)
      .uintProp(kFlexDirection, 0)
      .doubleProp(kPaddingLeft, 10)
      .uintProp(kPaddingLeftUnit, 1)
      .doubleProp(kPaddingTop, 10)
      .uintProp(kPaddingTopUnit, 1)
      .end();                                                 // 1
  w.object(100).uintProp(kParent, 0).uintProp(206, 0).end();  // 2
  return w;
}

TEST(LayoutParticipants, AnImageMeasuresAsItsPixelsAndIsStretchedOntoItsBox) {
  // The image draws about its centre (origin one half), yet its pixels'
  // corners land on the box's corners: (0, 0) at (10, 10) and (16, 16) at
  // the far corner.
  struct Case {
    const char* name;
    float board;
    uint32_t widthSizing, heightSizing;
    float fixedWidth, fixedHeight;
    float boxWidth, boxHeight;
  } cases[] = {
      {"hugging both ways", 200, 2, 2, 0, 0, 16, 16},
      {"hugging, offered 12 at most across", 22, 2, 2, 0, 0, 12, 16},
      {"fixed at 64 x 32", 200, 0, 0, 64, 32, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = imageColumn(c.board);
    w.object(tParticipant)
        .uintProp(kParent, 2)
        .uintProp(kWidthSizing, c.widthSizing)
        .uintProp(kHeightSizing, c.heightSizing)
        .doubleProp(kFixedWidth, c.fixedWidth)
        .doubleProp(kFixedHeight, c.fixedHeight)
        .uintProp(kWidthUnit, 1)
        .uintProp(kHeightUnit, 1)
        .end();  // 3
    auto drawn = importAndDraw(w);
    ASSERT_TRUE(drawn->artboard) << drawn->outcome.errors;
    const auto* participant = static_cast<rive::LayoutParticipant*>(drawn->artboard->objects()[3]);
    EXPECT_EQ(participant->layoutBounds(), (rive::LayoutBounds{10, 10, c.boxWidth, c.boxHeight}));
    const DrawCommand* image = nullptr;
    for (const DrawCommand& d : drawn->renderer.commands)
      if (d.kind == DrawCommand::Kind::image) image = &d;
    ASSERT_NE(image, nullptr);
    expectNear(image->transform * rive::Vec2D(0, 0), rive::Vec2D(10, 10));
    expectNear(image->transform * rive::Vec2D(16, 16), rive::Vec2D(10 + c.boxWidth, 10 + c.boxHeight));
  }
}

}  // namespace
