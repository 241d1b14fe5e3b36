// What the flexbox and the grid algorithms share: edge and size resolution,
// the sizing request with its cache match, and the Layouter that sizes nodes.
#pragma once

#include "node.h"

#include <algorithm>

namespace yoga {

inline constexpr int kMaxDepth = 1000;
// Rounds of the flexible-length loop; each freezes at least one item, and the
// cap keeps a line of a million items linear.
inline constexpr int kMaxFlexRounds = 8;

enum Axis { kRow = 0, kColumn = 1 };
// Physical edges, in the order of Layout's arrays.
enum Side { kLeft = 0, kTop = 1, kRight = 2, kBottom = 3 };
inline Side leadingSide(int axis) { return axis == kRow ? kLeft : kTop; }
inline Side trailingSide(int axis) { return axis == kRow ? kRight : kBottom; }

inline float resolve(YGValue v, float reference) {
  if (v.unit == YGUnitPoint) return v.value;
  if (v.unit == YGUnitPercent) return isDefined(reference) ? v.value * reference / 100.0f : YGUndefined;
  return YGUndefined;
}

// The style value that applies to a physical side: the side itself, then the
// logical start or end, then the axis shorthand, then all.
inline YGValue edgeValue(const YGValue (&edges)[9], Side side, YGDirection direction) {
  bool rtl = direction == YGDirectionRTL;
  YGEdge order[4];
  switch (side) {
    case kLeft:
      order[0] = YGEdgeLeft, order[1] = rtl ? YGEdgeEnd : YGEdgeStart, order[2] = YGEdgeHorizontal;
      break;
    case kRight:
      order[0] = YGEdgeRight, order[1] = rtl ? YGEdgeStart : YGEdgeEnd, order[2] = YGEdgeHorizontal;
      break;
    case kTop:
      order[0] = YGEdgeTop, order[1] = YGEdgeTop, order[2] = YGEdgeVertical;
      break;
    default:
      order[0] = YGEdgeBottom, order[1] = YGEdgeBottom, order[2] = YGEdgeVertical;
      break;
  }
  order[3] = YGEdgeAll;
  for (YGEdge e : order)
    if (edges[e].unit != YGUnitUndefined) return edges[e];
  return kUndefinedValue;
}

inline float nonNegative(float v) { return isDefined(v) && v > 0 ? v : 0; }

struct Edges {
  float v[4] = {0, 0, 0, 0};
  bool autoSide[4] = {false, false, false, false};
  float along(int axis) const { return v[leadingSide(axis)] + v[trailingSide(axis)]; }
};

// Padding and margin percentages refer to the owner's width on every side, as in CSS.
inline Edges margins(const YGNode* n, YGDirection dir, float ownerWidth) {
  Edges e;
  for (int s = 0; s < 4; ++s) {
    YGValue v = edgeValue(n->style.margin, Side(s), dir);
    e.autoSide[s] = v.unit == YGUnitAuto;
    float r = resolve(v, ownerWidth);
    e.v[s] = isDefined(r) ? r : 0;
  }
  return e;
}

inline Edges paddingAndBorder(const YGNode* n, YGDirection dir, float ownerWidth, Edges* padding, Edges* border) {
  Edges sum;
  for (int s = 0; s < 4; ++s) {
    padding->v[s] = nonNegative(resolve(edgeValue(n->style.padding, Side(s), dir), ownerWidth));
    border->v[s] = nonNegative(resolve(edgeValue(n->style.border, Side(s), dir), YGUndefined));
    sum.v[s] = padding->v[s] + border->v[s];
  }
  return sum;
}

inline YGDirection resolveDirection(const YGNode* n, YGDirection parent) {
  if (n->style.direction != YGDirectionInherit) return n->style.direction;
  return parent == YGDirectionInherit ? YGDirectionLTR : parent;
}

inline int mainAxisOf(YGFlexDirection fd) {
  return fd == YGFlexDirectionRow || fd == YGFlexDirectionRowReverse ? kRow : kColumn;
}
inline bool isReversed(YGFlexDirection fd, YGDirection dir) {
  bool reversed = fd == YGFlexDirectionRowReverse || fd == YGFlexDirectionColumnReverse;
  return mainAxisOf(fd) == kRow && dir == YGDirectionRTL ? !reversed : reversed;
}

// Clamps a border-box size to the node's min and max, and never below its
// padding and border.
inline float clampAxis(const YGNode* n, int axis, float value, float ownerSize, float paddingBorder) {
  float lo = resolve(n->style.minDimension[axis], ownerSize);
  float hi = resolve(n->style.maxDimension[axis], ownerSize);
  if (isDefined(hi) && value > hi) value = hi;
  if (isDefined(lo) && value < lo) value = lo;
  return std::max(isDefined(value) ? value : 0.0f, paddingBorder);
}

// The style size of a node along an axis, with the aspect ratio filling in
// the other axis; NaN where the size depends on content.
inline void styleSize(const YGNode* n, float ownerW, float ownerH, float out[2]) {
  out[kRow] = resolve(n->style.dimension[kRow], ownerW);
  out[kColumn] = resolve(n->style.dimension[kColumn], ownerH);
  for (int a = 0; a < 2; ++a)
    if (isDefined(out[a]) && out[a] < 0) out[a] = 0;
  float ratio = n->style.aspectRatio;
  if (isDefined(ratio) && ratio > 0) {
    if (isDefined(out[kRow]) && isNaN(out[kColumn]))
      out[kColumn] = out[kRow] / ratio;
    else if (isDefined(out[kColumn]) && isNaN(out[kRow]))
      out[kRow] = out[kColumn] * ratio;
  }
}

inline float flexGrowOf(const YGNode* n) {
  float g = isDefined(n->style.flexGrow) ? n->style.flexGrow
                                         : (isDefined(n->style.flex) && n->style.flex > 0 ? n->style.flex : 0);
  return g > 0 ? g : 0;
}
inline float flexShrinkOf(const YGNode* n) {
  float s = isDefined(n->style.flexShrink) ? n->style.flexShrink
                                           : (isDefined(n->style.flex) && n->style.flex < 0 ? -n->style.flex : 0);
  return s > 0 ? s : 0;
}

inline YGAlign alignOf(const YGNode* child, const YGNode* parent) {
  YGAlign a = child->style.alignSelf == YGAlignAuto ? parent->style.alignItems : child->style.alignSelf;
  switch (a) {
    case YGAlignCenter:
      return YGAlignCenter;
    case YGAlignFlexEnd:
    case YGAlignEnd:
      return YGAlignFlexEnd;
    case YGAlignStretch:
      return YGAlignStretch;
    case YGAlignBaseline:
      return YGAlignBaseline;
    default:
      return YGAlignFlexStart;
  }
}

inline void zeroSubtree(YGNode* root) {
  std::vector<YGNode*> pending{root};
  while (!pending.empty()) {
    YGNode* n = pending.back();
    pending.pop_back();
    n->layout = Layout();
    n->layout.width = n->layout.height = 0;
    n->dirty = false;
    n->hasNewLayout = true;
    for (YGNode* c : n->children) pending.push_back(c);
  }
}

struct Request {
  float available[2];
  YGMeasureMode mode[2];
  float owner[2];
  YGDirection direction;
};

inline bool matches(const CachedMeasure& c, const Request& r) {
  return c.widthMode == r.mode[kRow] && c.heightMode == r.mode[kColumn] &&
         sameFloat(c.availableWidth, r.available[kRow]) && sameFloat(c.availableHeight, r.available[kColumn]) &&
         sameFloat(c.ownerWidth, r.owner[kRow]) && sameFloat(c.ownerHeight, r.owner[kColumn]) &&
         c.direction == r.direction;
}

inline CachedMeasure entryFor(const Request& r, float w, float h) {
  return CachedMeasure{r.available[kRow],
                       r.available[kColumn],
                       r.owner[kRow],
                       r.owner[kColumn],
                       r.mode[kRow],
                       r.mode[kColumn],
                       r.direction,
                       w,
                       h};
}

struct Item;

// Sorts a container's children: a hidden one is laid out as an empty box
// (when performing), an absolute one joins `absolutes`, and each of the rest
// goes to `inFlow`, in order.
template <typename InFlow>
void sortChildren(YGNode* n, bool perform, std::vector<YGNode*>& absolutes, InFlow inFlow) {
  for (YGNode* child : n->children) {
    if (child->style.display == YGDisplayNone) {
      if (perform) zeroSubtree(child);
    } else if (child->style.positionType == YGPositionTypeAbsolute) {
      absolutes.push_back(child);
    } else {
      inFlow(child);
    }
  }
}

// Places a laid-out child at (x, y) moved by its relative offsets, which
// resolve against `ownerWidth` and `ownerHeight`; left wins over right and
// top over bottom. Its margins are recorded too.
inline void placeChild(YGNode* child, YGDirection dir, float x, float y, float ownerWidth, float ownerHeight,
                       const Edges& margin) {
  const float offLeft = resolve(edgeValue(child->style.position, kLeft, dir), ownerWidth);
  const float offRight = resolve(edgeValue(child->style.position, kRight, dir), ownerWidth);
  const float offTop = resolve(edgeValue(child->style.position, kTop, dir), ownerHeight);
  const float offBottom = resolve(edgeValue(child->style.position, kBottom, dir), ownerHeight);
  child->layout.left = x + (isDefined(offLeft) ? offLeft : isDefined(offRight) ? -offRight : 0);
  child->layout.top = y + (isDefined(offTop) ? offTop : isDefined(offBottom) ? -offBottom : 0);
  std::copy(margin.v, margin.v + 4, child->layout.margin);
}

// The distance from a laid-out node's top to its baseline: its baseline
// function's answer, else that of its first child in flow (or the child marked
// as the reference), else its height.
inline float baselineOf(const YGNode* n) {
  float offset = 0;
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    if (n->baselineFunc) {
      const float b = n->baselineFunc(n, n->layout.width, n->layout.height);
      return offset + (std::isfinite(b) ? b : n->layout.height);
    }
    const YGNode* chosen = nullptr;
    for (const YGNode* child : n->children) {
      if (child->style.display == YGDisplayNone || child->style.positionType == YGPositionTypeAbsolute) continue;
      if (child->isReferenceBaseline) {
        chosen = child;
        break;
      }
      if (!chosen) chosen = child;
    }
    if (!chosen) return offset + n->layout.height;
    offset += chosen->layout.top;
    n = chosen;
  }
  return offset + n->layout.height;
}

class Layouter {
 public:
  YGSize layoutNode(YGNode* n, const Request& r, bool perform, int depth);

 private:
  YGSize compute(YGNode* n, const Request& r, bool perform, int depth);
  YGSize computeGrid(YGNode* n, const Request& r, bool perform, int depth, const Edges& pb, const Edges& border);
  void resolveFlexibleLengths(Item* items, size_t count, float available, float gaps, int mainAxis);
  void layoutAbsolute(YGNode* parent, YGNode* child, YGDirection dir, const float size[2], const Edges& border,
                      const Edges& pb, int mainAxis, bool reversed, int depth);
};

}  // namespace yoga
