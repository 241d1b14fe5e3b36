// The appliers of the layout styles: display and limits, what a component
// imposes on its children (direction, wrap, gaps, border, padding, alignment
// or a stack grid) and how it sits in its parent.
#include "rive/layout/layout_component_style.hpp"
#include "rive/animation/keyframe_interpolator.hpp"
#include "rive/generated/layout_sizing_style.hpp"
#include "rive/layout/grid_track.hpp"
#include "rive/layout_component.hpp"

namespace rive {

// Writes a layout style's stored numbers onto a Yoga node in three steps: sizing, container and
// item. The LayoutSyncContext carries what the parent decides, such as whether it is a grid or a
// stack and whether content runs left to right, so the steps read it instead of looking the parent
// up. applySizingLimits and applyNodeStyleItem take a plain LayoutSizingStyle, which lets layout
// participants share them. The change callbacks at the end do not touch Yoga: they hand the change
// to m_owner, which may be null.
void applySizingLimits(const LayoutSizingStyle& style, YGNodeRef node, bool isGrid) {
  YGNodeStyleSetDisplay(node, style.displayValue() == 1 ? YGDisplayNone : isGrid ? YGDisplayGrid : YGDisplayFlex);
  // Without a sizing block every unit reads 0: undefined.
  setLayoutLength(node, LayoutLength::minWidth, style.minWidth(), style.minWidthUnitsValue());
  setLayoutLength(node, LayoutLength::minHeight, style.minHeight(), style.minHeightUnitsValue());
  setLayoutLength(node, LayoutLength::maxWidth, style.maxWidth(), style.maxWidthUnitsValue());
  setLayoutLength(node, LayoutLength::maxHeight, style.maxHeight(), style.maxHeightUnitsValue());
}

void applyNodeStyleItem(const LayoutSizingStyle& style, YGNodeRef node, const LayoutSyncContext& context) {
  if (context.parentIsStack) placeInFirstCell(node);
  uint32_t justify = style.justifySelf();
  // A 6 defers to the parent's justify-items. The resolved value serves just the test below; if
  // neither rule applies, the node still receives the stored 6.
  const uint32_t effective = justify == 6 ? context.parentJustifyItems : justify;
  // Outside a stack grid a hugging item is not stretched across its cell.
  if (!context.parentIsStack && context.widthHugs && effective == 7) justify = 0;
  // Filling is tested last, so it overrides the item's own choice: in a grid, a justifySelf of 2
  // with a filling width becomes 7, stretch.
  if (context.parentIsGrid && context.widthFills) justify = 7;
  YGNodeStyleSetJustifySelf(node, static_cast<YGJustify>(justify));
}

void LayoutComponentStyle::applySizing(YGNodeRef node, const LayoutSyncContext&) {
  applySizingLimits(*this, node, gridMode() != 0);
}

// Types 0 to 8 are a 3 by 3 table read row by row, 9 to 11 spread the children along the main
// axis, and larger values fall in the last row and column. Type 5 is column 2, row 1: under a row
// main axis that gives main 2, cross 1, and under a column main axis the two swap.
void LayoutComponentStyle::alignmentPositions(int* main, int* cross) const {
  const uint32_t a = layoutAlignmentType();
  int column = a <= 8 ? static_cast<int>(a % 3) : a <= 11 ? 0 : 2;
  int row = a <= 2 ? 0 : a <= 5 ? 1 : 2;
  if (a >= 9 && a <= 11) {
    *main = 3;
    *cross = static_cast<int>(a - 9);
    return;
  }
  if (a > 11) column = 2, row = 2;
  *main = mainAxisIsRow() ? column : row;
  *cross = mainAxisIsRow() ? row : column;
}

void LayoutComponentStyle::applyContainer(YGNodeRef node, const LayoutSyncContext& context) {
  // The stored numbers are cast straight to Yoga's enums here, so they have to keep Yoga's
  // numbering.
  YGNodeStyleSetDirection(node, static_cast<YGDirection>(directionValue()));
  YGNodeStyleSetFlexDirection(node, static_cast<YGFlexDirection>(flexDirectionValue()));
  YGNodeStyleSetFlexWrap(node, static_cast<YGWrap>(flexWrapValue()));
  setLayoutGap(node, YGGutterColumn, gapHorizontal(), gapHorizontalUnitsValue());
  setLayoutGap(node, YGGutterRow, gapVertical(), gapVerticalUnitsValue());
  // Right to left: the left values go to the right edge and back.
  const YGEdge left = context.leftToRight ? YGEdgeLeft : YGEdgeRight;
  const YGEdge right = context.leftToRight ? YGEdgeRight : YGEdgeLeft;
  setLayoutEdge(node, LayoutEdgeKind::border, left, borderLeft(), borderLeftUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::border, right, borderRight(), borderRightUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::border, YGEdgeTop, borderTop(), borderTopUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::border, YGEdgeBottom, borderBottom(), borderBottomUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::padding, left, paddingLeft(), paddingLeftUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::padding, right, paddingRight(), paddingRightUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::padding, YGEdgeTop, paddingTop(), paddingTopUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::padding, YGEdgeBottom, paddingBottom(), paddingBottomUnitsValue());

  const uint32_t alignment = layoutAlignmentType();
  // Mode 2 is the stack, where children share a cell, so it is placed by justify-items and
  // align-items and returns before the flex alignment. Any other mode, a plain grid included, goes
  // on to the code below.
  if (gridMode() == 2) {
    makeStackGrid(node, justifyItems());
    if (alignment <= 11) {
      static const YGJustify justify[3] = {YGJustifyStart, YGJustifyCenter, YGJustifyEnd};
      static const YGAlign align[3] = {YGAlignStart, YGAlignCenter, YGAlignEnd};
      YGNodeStyleSetJustifyItems(node, justify[alignment % 3]);
      // Types 9 to 11 have no spreading in a stack: type 10 becomes centred horizontally at the
      // top. Above 11 nothing is written here, and what makeStackGrid set up stays.
      const int row = alignment <= 2 || alignment >= 9 ? 0 : alignment <= 5 ? 1 : 2;
      YGNodeStyleSetAlignItems(node, align[row]);
    }
    return;
  }
  int main = 0, cross = 0;
  alignmentPositions(&main, &cross);
  static const YGJustify justify[4] = {YGJustifyFlexStart, YGJustifyCenter, YGJustifyFlexEnd, YGJustifySpaceBetween};
  static const YGAlign align[3] = {YGAlignFlexStart, YGAlignCenter, YGAlignFlexEnd};
  // main reaches 3 just for the spreading types, while cross stays within 0 to 2, which is why the
  // two tables differ in length.
  YGNodeStyleSetJustifyContent(node, justify[main]);
  YGNodeStyleSetAlignItems(node, align[cross]);
  // Wrapped lines are packed to the same side as the items within a line.
  YGNodeStyleSetAlignContent(node, align[cross]);
}

void LayoutComponentStyle::applyItem(YGNodeRef node, const LayoutSyncContext& context) {
  applyNodeStyleItem(*this, node, context);
  YGNodeStyleSetPositionType(node, static_cast<YGPositionType>(positionTypeValue()));
  // NAN is Yoga's undefined, so a ratio of zero or less leaves the box unconstrained.
  YGNodeStyleSetAspectRatio(node, aspectRatio() > 0 ? aspectRatio() : NAN);
  // A root's margins have nothing to be a percent of: they are points.
  auto unit = [&](uint8_t u) { return context.hasParentLayout ? u : uint8_t(1); };
  const YGEdge left = context.leftToRight ? YGEdgeLeft : YGEdgeRight;
  const YGEdge right = context.leftToRight ? YGEdgeRight : YGEdgeLeft;
  // At a root, unit() replaces even the undefined unit: a margin of 10 percent is applied as 10
  // points.
  setLayoutEdge(node, LayoutEdgeKind::margin, left, marginLeft(), unit(marginLeftUnitsValue()));
  setLayoutEdge(node, LayoutEdgeKind::margin, right, marginRight(), unit(marginRightUnitsValue()));
  setLayoutEdge(node, LayoutEdgeKind::margin, YGEdgeTop, marginTop(), unit(marginTopUnitsValue()));
  setLayoutEdge(node, LayoutEdgeKind::margin, YGEdgeBottom, marginBottom(), unit(marginBottomUnitsValue()));
  setLayoutEdge(node, LayoutEdgeKind::position, left, positionLeft(), positionLeftUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::position, right, positionRight(), positionRightUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::position, YGEdgeTop, positionTop(), positionTopUnitsValue());
  setLayoutEdge(node, LayoutEdgeKind::position, YGEdgeBottom, positionBottom(), positionBottomUnitsValue());
}

StatusCode LayoutComponentStyle::onAddedDirty(CoreContext* context) {
  const StatusCode code = LayoutComponentStyleBase::onAddedDirty(context);
  if (code != StatusCode::Ok) return code;
  Core* found = context->resolve(interpolatorId());
  // The type is checked before the cast. An id that resolves to nothing, or to another kind of
  // object, leaves a null interpolator and does not fail the load.
  m_interpolator =
      found != nullptr && found->is<KeyFrameInterpolator>() ? static_cast<KeyFrameInterpolator*>(found) : nullptr;
  return StatusCode::Ok;
}

void LayoutComponentStyle::directionValueChanged() {
  if (m_owner == nullptr) return;
  m_owner->clearInheritedAnimation();
  m_owner->markLayoutNodeDirty(true);
}

void LayoutComponentStyle::interpolationTimeChanged() {
  if (m_owner != nullptr) m_owner->clearInheritedAnimation();
}

void LayoutComponentStyle::markOwnerDirty() {
  if (m_owner != nullptr) m_owner->markLayoutNodeDirty();
}

// Keeps the stored intrinsic flag in step with the scale types: hugging (2) on either axis is
// enough to set it.
void LayoutComponentStyle::sizingChanged() {
  intrinsicallySizedValue(layoutWidthScaleType() == 2 || layoutHeightScaleType() == 2);
  markOwnerDirty();
}

void LayoutComponentStyle::displayValueChanged() {
  if (m_owner != nullptr) m_owner->hidden(displayValue() == 1);
  markOwnerDirty();
}

}  // namespace rive
