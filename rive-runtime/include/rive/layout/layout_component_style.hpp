// rive::LayoutComponentStyle: the flexbox and grid settings of a layout
// component, applied to its Yoga node: display and limits (sizing), what it
// imposes on its children (container), and how it sits in its parent (item).
#pragma once
#include "rive/generated/layout_component_style_base.hpp"
#include "rive/layout/layout_style_applier.hpp"

namespace rive {
class KeyFrameInterpolator;
class LayoutComponent;
class LayoutSizingStyle;

// The sizing phase every sizing style shares: display and the limits.
void applySizingLimits(const LayoutSizingStyle& style, YGNodeRef node, bool isGrid);
// The node-style step of the item phase: the first cell of a stack grid and
// the item's justify self.
void applyNodeStyleItem(const LayoutSizingStyle& style, YGNodeRef node, const LayoutSyncContext& context);

class LayoutComponentStyle : public LayoutComponentStyleBase, public LayoutStyleApplier {
 public:
  // The component whose style id names this style; its changes dirty it.
  void owner(LayoutComponent* component) { m_owner = component; }
  LayoutComponent* owner() const { return m_owner; }

  // Resolves the interpolator id to a keyframe interpolator of the artboard;
  // any other object, or none, leaves the style without one.
  StatusCode onAddedDirty(CoreContext* context) override;
  const KeyFrameInterpolator* interpolator() const { return m_interpolator; }

  void applySizing(YGNodeRef node, const LayoutSyncContext& context) override;
  void applyContainer(YGNodeRef node, const LayoutSyncContext& context) override;
  void applyItem(YGNodeRef node, const LayoutSyncContext& context) override;

  // Alignment 0-11 as positions along the main and cross axes (0 start,
  // 1 center, 2 end, 3 space between), following the flex direction.
  void alignmentPositions(int* main, int* cross) const;
  bool mainAxisIsRow() const { return flexDirectionValue() == 2 || flexDirectionValue() == 3; }

 protected:
  void markOwnerDirty();
  void layoutWidthScaleTypeChanged() override { sizingChanged(); }
  void layoutHeightScaleTypeChanged() override { sizingChanged(); }
  void displayValueChanged() override;
  // A new direction is laid out again even where boxes stay; both it and a
  // new time drop the animation settings the owner inherited.
  void directionValueChanged() override;
  void interpolationTimeChanged() override;

#define RIVE_LAYOUT_DIRTY_HOOK(name) \
  void name() override { markOwnerDirty(); }
  RIVE_LAYOUT_DIRTY_HOOK(gapHorizontalChanged)
  RIVE_LAYOUT_DIRTY_HOOK(gapVerticalChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderLeftChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderRightChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderTopChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderBottomChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginLeftChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginRightChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginTopChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginBottomChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingLeftChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingRightChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingTopChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingBottomChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionLeftChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionRightChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionTopChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionBottomChanged)
  RIVE_LAYOUT_DIRTY_HOOK(flexBasisChanged)
  RIVE_LAYOUT_DIRTY_HOOK(aspectRatioChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionTypeValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(flexDirectionValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(flexWrapValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(overflowValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderLeftUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderRightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderTopUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(borderBottomUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginLeftUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginRightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginTopUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(marginBottomUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingLeftUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingRightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingTopUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(paddingBottomUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionLeftUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionRightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionTopUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(positionBottomUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(gapHorizontalUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(gapVerticalUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(layoutAlignmentTypeChanged)
  RIVE_LAYOUT_DIRTY_HOOK(justifyItemsChanged)
  RIVE_LAYOUT_DIRTY_HOOK(gridModeChanged)
  RIVE_LAYOUT_DIRTY_HOOK(maxWidthChanged)
  RIVE_LAYOUT_DIRTY_HOOK(maxHeightChanged)
  RIVE_LAYOUT_DIRTY_HOOK(minWidthChanged)
  RIVE_LAYOUT_DIRTY_HOOK(minHeightChanged)
  RIVE_LAYOUT_DIRTY_HOOK(widthUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(heightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(minWidthUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(minHeightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(maxWidthUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(maxHeightUnitsValueChanged)
  RIVE_LAYOUT_DIRTY_HOOK(justifySelfChanged)
  RIVE_LAYOUT_DIRTY_HOOK(hugWithoutMaximumChanged)
  RIVE_LAYOUT_DIRTY_HOOK(cornerRadiusTLChanged)
  RIVE_LAYOUT_DIRTY_HOOK(cornerRadiusTRChanged)
  RIVE_LAYOUT_DIRTY_HOOK(cornerRadiusBLChanged)
  RIVE_LAYOUT_DIRTY_HOOK(cornerRadiusBRChanged)
  RIVE_LAYOUT_DIRTY_HOOK(linkCornerRadiusChanged)
#undef RIVE_LAYOUT_DIRTY_HOOK

 private:
  void sizingChanged();
  LayoutComponent* m_owner = nullptr;
  const KeyFrameInterpolator* m_interpolator = nullptr;
};
}  // namespace rive
