// rive::GridTrack: one column or row track of its parent layout component's
// grid, in child order within its list. rive::GridItemPlacement: the grid
// lines of the item it is a child of.
#pragma once
#include "rive/generated/grid_item_placement_base.hpp"
#include "rive/generated/grid_track_base.hpp"
#include "rive/layout/layout_style_applier.hpp"

namespace rive {
class LayoutComponent;

class GridTrack : public GridTrackBase {
 public:
  // The track as a Yoga minimum and maximum; false for a list above 3.
  bool yogaTrack(YGGridTrack* out) const;

 protected:
  void trackListChanged() override { markParentDirty(); }
  void trackSizeTypeChanged() override { markParentDirty(); }
  void trackSizeChanged() override { markParentDirty(); }
  void trackMaxSizeTypeChanged() override { markParentDirty(); }
  void trackMaxSizeChanged() override { markParentDirty(); }

 private:
  void markParentDirty();
};

class GridItemPlacement : public GridItemPlacementBase, public LayoutStyleApplier {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  void applyPlacement(YGNodeRef node, const LayoutSyncContext& context) override;

 protected:
  void gridColumnChanged() override { markParentDirty(); }
  void gridRowChanged() override { markParentDirty(); }
  void gridColumnSpanChanged() override { markParentDirty(); }
  void gridRowSpanChanged() override { markParentDirty(); }

 private:
  void markParentDirty();
};

// The grid part of a node style: track lists from the component's GridTrack
// children, the one-cell stack grid, its first cell, and explicit lines.
void buildGridTracks(YGNodeRef node, const LayoutComponent& component, uint32_t justifyItems);
void makeStackGrid(YGNodeRef node, uint32_t justifyItems);
void placeInFirstCell(YGNodeRef node);
void setGridPlacement(YGNodeRef node, int32_t column, int32_t row, int32_t columnSpan, int32_t rowSpan);
}  // namespace rive
