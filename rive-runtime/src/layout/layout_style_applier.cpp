// Style lengths to Yoga: a value with its unit byte (0 undefined, 1 points,
// 2 percent, 3 auto) reaches the matching Yoga setter.
#include "rive/layout/layout_style_applier.hpp"

#include <cmath>

namespace rive {

// Turns a stored value and its unit byte into the right Yoga call for lengths, edges and gaps. The
// style appliers go through these functions, so the meaning of the unit byte is settled here. A
// unit that a property does not support ends as NAN, Yoga's undefined, which also clears a value
// set earlier. The node configuration is built on first use and shared by its callers.
YGConfigConstRef layoutNodeConfig() {
  static YGConfigRef config = [] {
    YGConfigRef c = YGConfigNew();
    // A factor of 0 turns off Yoga's rounding to the pixel grid, so fractional positions and sizes
    // survive.
    YGConfigSetPointScaleFactor(c, 0);
    return c;
  }();
  return config;
}

void setLayoutLength(YGNodeRef node, LayoutLength which, float value, uint8_t unit) {
  using Set = void (*)(YGNodeRef, float);
  struct Setters {
    Set point, percent;
    void (*automatic)(YGNodeRef);
  };
  // Indexed by the numeric value of LayoutLength, so the rows must keep the order of that enum.
  // Minimums and maximums have no auto setter, and their null entry sends unit 3 to undefined.
  static const Setters table[] = {
      {YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto},
      {YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto},
      {YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, nullptr},
      {YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, nullptr},
      {YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, nullptr},
      {YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, nullptr},
      {YGNodeStyleSetFlexBasis, YGNodeStyleSetFlexBasisPercent, YGNodeStyleSetFlexBasisAuto},
  };
  const Setters& s = table[static_cast<int>(which)];
  switch (unit) {
    case 1:
      s.point(node, value);
      break;
    case 2:
      s.percent(node, value);
      break;
    case 3:
      if (s.automatic != nullptr) {
        s.automatic(node);
        break;
      }
      [[fallthrough]];
    default:
      s.point(node, NAN);
      break;  // undefined
  }
}

// Auto exists just for margins here. Unit 3 on padding, position or border clears that edge.
void setLayoutEdge(YGNodeRef node, LayoutEdgeKind kind, YGEdge edge, float value, uint8_t unit) {
  switch (kind) {
    case LayoutEdgeKind::margin:
      if (unit == 3)
        YGNodeStyleSetMarginAuto(node, edge);
      else if (unit == 2)
        YGNodeStyleSetMarginPercent(node, edge, value);
      else
        YGNodeStyleSetMargin(node, edge, unit == 1 ? value : NAN);
      break;
    case LayoutEdgeKind::padding:
      if (unit == 2)
        YGNodeStyleSetPaddingPercent(node, edge, value);
      else
        YGNodeStyleSetPadding(node, edge, unit == 1 ? value : NAN);
      break;
    case LayoutEdgeKind::position:
      if (unit == 2)
        YGNodeStyleSetPositionPercent(node, edge, value);
      else
        YGNodeStyleSetPosition(node, edge, unit == 1 ? value : NAN);
      break;
    case LayoutEdgeKind::border:
      // Borders have no percent in Yoga; only points count.
      YGNodeStyleSetBorder(node, edge, unit == 1 ? value : NAN);
      break;
  }
}

// Gaps know points and percent; units 0 and 3 both clear the gap.
void setLayoutGap(YGNodeRef node, YGGutter gutter, float value, uint8_t unit) {
  if (unit == 2)
    YGNodeStyleSetGapPercent(node, gutter, value);
  else
    YGNodeStyleSetGap(node, gutter, unit == 1 ? value : NAN);
}

}  // namespace rive
