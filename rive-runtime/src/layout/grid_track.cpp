// Grid tracks and item placement as the grid part of a node's Yoga style.
#include "rive/layout/grid_track.hpp"
#include "rive/layout_component.hpp"

#include <array>

namespace rive {

// Returns false for a list number above 3 and leaves out untouched. buildGridTracks uses that
// number as an index into four lists, so this test is also its bounds check.
bool GridTrack::yogaTrack(YGGridTrack* out) const {
  if (trackList() > 3) return false;
  auto sizing = [](uint32_t kind, float value, uint32_t points, uint32_t percent, uint32_t fraction) {
    if (kind == points) return YGGridTrackValue{YGGridTrackTypePoints, value};
    if (kind == percent) return YGGridTrackValue{YGGridTrackTypePercent, value};
    if (kind == fraction) return YGGridTrackValue{YGGridTrackTypeFraction, value};
    return YGGridTrackValue{YGGridTrackTypeAuto, 0};
  };
  if (trackMaxSizeType() != 0) {
    // An explicit minimum and maximum.
    out->max = sizing(trackMaxSizeType(), trackMaxSize(), 2, 3, 4);
    // The minimum's codes run one below the maximum's, because 0 on the maximum already means that
    // none is set. With maximum type 4 and size 1, and minimum type 1 and size 100, the track is
    // at least 100 points and at most one fraction.
    out->min = sizing(trackSizeType(), trackSize(), 1, 2, 3);
    return true;
  }
  switch (trackSizeType()) {
    case 1:
      *out = {{YGGridTrackTypePoints, trackSize()}, {YGGridTrackTypePoints, trackSize()}};
      break;
    case 2:
      *out = {{YGGridTrackTypePercent, trackSize()}, {YGGridTrackTypePercent, trackSize()}};
      break;
    // A fraction can only be a maximum here. The automatic minimum keeps the track from shrinking
    // below its content.
    case 3:
      *out = {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeFraction, trackSize()}};
      break;
    default:
      *out = {{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}};
      break;
  }
  return true;
}

void GridTrack::markParentDirty() {
  if (parent() != nullptr && parent()->is<LayoutComponent>())
    static_cast<LayoutComponent*>(parent())->markLayoutNodeDirty();
}

void buildGridTracks(YGNodeRef node, const LayoutComponent& component, uint32_t justifyItems) {
  std::array<std::vector<YGGridTrack>, 4> lists;
  for (const Component* child : component.children()) {
    if (!child->is<GridTrack>()) continue;
    const auto* track = static_cast<const GridTrack*>(child);
    YGGridTrack t;
    if (track->yogaTrack(&t)) lists[track->trackList()].push_back(t);
  }
  // All four lists are written, empty ones too, so that tracks from an earlier run do not stay on
  // the node.
  for (size_t i = 0; i < lists.size(); ++i)
    YGNodeStyleSetGridTracks(node, static_cast<YGGridTrackList>(i), lists[i].data(), lists[i].size());
  YGNodeStyleSetJustifyItems(node, static_cast<YGJustify>(justifyItems));
}

void makeStackGrid(YGNodeRef node, uint32_t justifyItems) {
  // The minimum of 0 points lets the single cell become smaller than its content, and the one
  // fraction gives it all the available space.
  const YGGridTrack cell{{YGGridTrackTypePoints, 0}, {YGGridTrackTypeFraction, 1}};
  YGNodeStyleSetGridTracks(node, YGGridTrackListColumns, &cell, 1);
  YGNodeStyleSetGridTracks(node, YGGridTrackListRows, &cell, 1);
  YGNodeStyleSetGridTracks(node, YGGridTrackListAutoColumns, nullptr, 0);
  YGNodeStyleSetGridTracks(node, YGGridTrackListAutoRows, nullptr, 0);
  YGNodeStyleSetJustifyItems(node, static_cast<YGJustify>(justifyItems));
}

// A fixed start line on both axes puts every node given to this function into the same cell, where
// automatic placement would spread them over several.
void placeInFirstCell(YGNodeRef node) {
  YGNodeStyleSetGridLine(node, YGGridColumnStart, {YGGridLineNumber, 1});
  YGNodeStyleSetGridLine(node, YGGridColumnEnd, {YGGridLineAuto, 0});
  YGNodeStyleSetGridLine(node, YGGridRowStart, {YGGridLineNumber, 1});
  YGNodeStyleSetGridLine(node, YGGridRowEnd, {YGGridLineAuto, 0});
}

void setGridPlacement(YGNodeRef node, int32_t column, int32_t row, int32_t columnSpan, int32_t rowSpan) {
  // -1 names the last track's start line, counted from the end: line -2.
  auto start = [](int32_t v) {
    return v == 0 ? YGGridLine{YGGridLineAuto, 0} : YGGridLine{YGGridLineNumber, v > 0 ? v : v - 1};
  };
  auto end = [](int32_t span) { return span > 1 ? YGGridLine{YGGridLineSpan, span} : YGGridLine{YGGridLineAuto, 0}; };
  YGNodeStyleSetGridLine(node, YGGridColumnStart, start(column));
  YGNodeStyleSetGridLine(node, YGGridColumnEnd, end(columnSpan));
  YGNodeStyleSetGridLine(node, YGGridRowStart, start(row));
  YGNodeStyleSetGridLine(node, YGGridRowEnd, end(rowSpan));
}

StatusCode GridItemPlacement::onAddedClean(CoreContext* context) {
  const StatusCode code = GridItemPlacementBase::onAddedClean(context);
  if (code != StatusCode::Ok) return code;
  if (parent() != nullptr && parent()->is<LayoutComponent>())
    static_cast<LayoutComponent*>(parent())->addStyleApplier(this);
  return StatusCode::Ok;
}

void GridItemPlacement::applyPlacement(YGNodeRef node, const LayoutSyncContext& context) {
  // A stack grid sets both flags, since contextUnder counts every nonzero grid mode as a grid.
  // Testing parentIsGrid alone would let a placement move an item out of the shared cell.
  if (!context.parentIsGrid || context.parentIsStack) return;
  setGridPlacement(node, gridColumn(), gridRow(), gridColumnSpan(), gridRowSpan());
}

void GridItemPlacement::markParentDirty() {
  if (parent() != nullptr && parent()->is<LayoutComponent>())
    static_cast<LayoutComponent*>(parent())->markLayoutNodeDirty();
}

}  // namespace rive
