// Lays out flex trees of cards (a wrapping row of columns, each with a title
// that is measured and a few fixed boxes) of 1,000 to 10,000 nodes. "Dirty"
// marks one leaf before each layout, so the path above it is laid out again;
// "Fresh" builds the tree anew; "Unchanged" repeats the layout of a clean tree,
// which must cost next to nothing. The time per node should stay flat. Each
// runs over flex trees and over a grid of cards.
#include <yoga/Yoga.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

YGSize measureTitle(YGNodeConstRef, float width, YGMeasureMode mode, float, YGMeasureMode) {
  float w = 90;
  if (mode != YGMeasureModeUndefined && width < w) w = width;
  return {w, w < 90 ? 24.0f : 12.0f};
}

// About five nodes per card.
YGNodeRef buildTree(int nodes, YGNodeRef* someLeaf) {
  YGNodeRef root = YGNodeNew();
  YGNodeStyleSetFlexDirection(root, YGFlexDirectionRow);
  YGNodeStyleSetFlexWrap(root, YGWrapWrap);
  YGNodeStyleSetGap(root, YGGutterAll, 4);
  YGNodeStyleSetPadding(root, YGEdgeAll, 8);
  for (int i = 0; i < nodes / 5; ++i) {
    YGNodeRef card = YGNodeNew();
    YGNodeStyleSetWidth(card, 80 + static_cast<float>(i % 7) * 10);
    YGNodeStyleSetPadding(card, YGEdgeAll, 4);
    YGNodeInsertChild(root, card, YGNodeGetChildCount(root));
    YGNodeRef title = YGNodeNew();
    YGNodeSetMeasureFunc(title, measureTitle);
    YGNodeInsertChild(card, title, 0);
    *someLeaf = title;
    for (int j = 0; j < 3; ++j) {
      YGNodeRef b = YGNodeNew();
      YGNodeStyleSetHeight(b, 10);
      YGNodeStyleSetFlexGrow(b, static_cast<float>(j));
      YGNodeStyleSetMargin(b, YGEdgeTop, 2);
      YGNodeInsertChild(card, b, j + 1);
    }
  }
  return root;
}

// A grid of cards: 12 columns (fixed, auto and fractions), implicit auto
// rows, each card a grid cell with a measured title and a few boxes; some
// cards span two columns or two rows.
YGNodeRef buildGrid(int nodes, YGNodeRef* someLeaf) {
  YGNodeRef root = YGNodeNew();
  YGNodeStyleSetDisplay(root, YGDisplayGrid);
  std::vector<YGGridTrack> columns;
  for (int i = 0; i < 12; ++i) {
    if (i % 3 == 0)
      columns.push_back({{YGGridTrackTypePoints, 90}, {YGGridTrackTypePoints, 90}});
    else if (i % 3 == 1)
      columns.push_back({{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}});
    else
      columns.push_back({{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeFraction, 1}});
  }
  YGNodeStyleSetGridTracks(root, YGGridTrackListColumns, columns.data(), columns.size());
  YGNodeStyleSetGap(root, YGGutterAll, 4);
  for (int i = 0; i < nodes / 5; ++i) {
    YGNodeRef card = YGNodeNew();
    YGNodeStyleSetPadding(card, YGEdgeAll, 4);
    if (i % 7 == 0) YGNodeStyleSetGridLine(card, YGGridColumnEnd, {YGGridLineSpan, 2});
    if (i % 11 == 0) YGNodeStyleSetGridLine(card, YGGridRowEnd, {YGGridLineSpan, 2});
    YGNodeInsertChild(root, card, YGNodeGetChildCount(root));
    YGNodeRef title = YGNodeNew();
    YGNodeSetMeasureFunc(title, measureTitle);
    YGNodeInsertChild(card, title, 0);
    *someLeaf = title;
    for (int j = 0; j < 3; ++j) {
      YGNodeRef b = YGNodeNew();
      YGNodeStyleSetHeight(b, 10);
      YGNodeInsertChild(card, b, j + 1);
    }
  }
  return root;
}

using Builder = YGNodeRef (*)(int nodes, YGNodeRef* someLeaf);

void Fresh(benchmark::State& state, Builder build) {
  const int nodes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    YGNodeRef leaf = nullptr;
    YGNodeRef root = build(nodes, &leaf);
    YGNodeCalculateLayout(root, 1920, YGUndefined, YGDirectionLTR);
    benchmark::DoNotOptimize(YGNodeLayoutGetHeight(root));
    YGNodeFreeRecursive(root);
  }
  state.SetItemsProcessed(state.iterations() * nodes);
}

void Dirty(benchmark::State& state, Builder build) {
  YGNodeRef leaf = nullptr;
  YGNodeRef root = build(static_cast<int>(state.range(0)), &leaf);
  for (auto _ : state) {
    YGNodeMarkDirty(leaf);
    YGNodeCalculateLayout(root, 1920, YGUndefined, YGDirectionLTR);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  YGNodeFreeRecursive(root);
}

void Unchanged(benchmark::State& state, Builder build) {
  YGNodeRef leaf = nullptr;
  YGNodeRef root = build(static_cast<int>(state.range(0)), &leaf);
  YGNodeCalculateLayout(root, 1920, YGUndefined, YGDirectionLTR);
  for (auto _ : state) YGNodeCalculateLayout(root, 1920, YGUndefined, YGDirectionLTR);
  YGNodeFreeRecursive(root);
}

BENCHMARK_CAPTURE(Fresh, Flex, buildTree)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(Dirty, Flex, buildTree)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(Unchanged, Flex, buildTree)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(Fresh, Grid, buildGrid)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(Dirty, Grid, buildGrid)->Arg(1000)->Arg(10000);
BENCHMARK_CAPTURE(Unchanged, Grid, buildGrid)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
