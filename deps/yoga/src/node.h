// The node record behind YGNodeRef: style, tree links, measure cache and the
// computed layout. Shared by the API file and the layout algorithm.
#pragma once

#include <yoga/Yoga.h>

#include <cmath>
#include <memory>
#include <vector>

struct YGConfig {
  float pointScaleFactor = 1.0f;
};

namespace yoga {

inline bool isNaN(float v) { return std::isnan(v); }
inline bool isDefined(float v) { return !std::isnan(v); }
inline bool sameFloat(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

constexpr YGValue kUndefinedValue{YGUndefined, YGUnitUndefined};
constexpr YGValue kAutoValue{YGUndefined, YGUnitAuto};
inline bool sameValue(YGValue a, YGValue b) {
  return a.unit == b.unit && (a.unit == YGUnitUndefined || a.unit == YGUnitAuto || sameFloat(a.value, b.value));
}

struct Style {
  YGDirection direction = YGDirectionInherit;
  YGFlexDirection flexDirection = YGFlexDirectionColumn;
  YGJustify justifyContent = YGJustifyFlexStart;
  YGAlign alignContent = YGAlignFlexStart;
  YGAlign alignItems = YGAlignStretch;
  YGAlign alignSelf = YGAlignAuto;
  YGPositionType positionType = YGPositionTypeRelative;
  YGWrap flexWrap = YGWrapNoWrap;
  YGOverflow overflow = YGOverflowVisible;
  YGDisplay display = YGDisplayFlex;
  float flex = YGUndefined;
  float flexGrow = YGUndefined;
  float flexShrink = YGUndefined;
  YGValue flexBasis = kAutoValue;
  YGValue margin[9] = {kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue,
                       kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue};
  YGValue position[9] = {kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue,
                         kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue};
  YGValue padding[9] = {kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue,
                        kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue};
  YGValue border[9] = {kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue,
                       kUndefinedValue, kUndefinedValue, kUndefinedValue, kUndefinedValue};
  YGValue gap[3] = {kUndefinedValue, kUndefinedValue, kUndefinedValue};
  YGValue dimension[2] = {kAutoValue, kAutoValue};  // width, height
  YGValue minDimension[2] = {kUndefinedValue, kUndefinedValue};
  YGValue maxDimension[2] = {kUndefinedValue, kUndefinedValue};
  float aspectRatio = YGUndefined;
  YGJustify justifyItems = YGJustifyStretch;
  YGJustify justifySelf = YGJustifyAuto;
  YGGridAutoFlow gridAutoFlow = YGGridAutoFlowRow;
};

constexpr YGGridLine kAutoLine{YGGridLineAuto, 0};

// The grid part of a node, made on first use: its track lists and lines as a
// container, its lines as an item, sizes measured elsewhere, and the line
// offsets of its last layout.
struct Grid {
  std::vector<YGGridTrack> tracks[4];
  YGGridLine lines[4] = {kAutoLine, kAutoLine, kAutoLine, kAutoLine};
  bool hasVirtualSizes = false;
  std::vector<float> virtualSizes;  // rows, then columns
  size_t virtualRowCount = 0;
  std::vector<float> lineOffsets[2];  // columns, rows
  float gap[2] = {0, 0};
};

// One remembered answer: the inputs of a sizing and the border-box size it gave.
struct CachedMeasure {
  float availableWidth, availableHeight, ownerWidth, ownerHeight;
  YGMeasureMode widthMode, heightMode;
  YGDirection direction;
  float width, height;
};

constexpr int kMeasureCacheSize = 8;

struct Layout {
  // Unrounded results, relative to the owner's border box.
  float left = 0, top = 0, width = YGUndefined, height = YGUndefined;
  // What the getters answer: rounded to the pixel grid when rounding is on.
  float roundedLeft = 0, roundedTop = 0, roundedWidth = YGUndefined, roundedHeight = YGUndefined;
  float margin[4] = {0, 0, 0, 0}, border[4] = {0, 0, 0, 0}, padding[4] = {0, 0, 0, 0};  // left, top, right, bottom
  YGDirection direction = YGDirectionInherit;
  bool hadOverflow = false;
};

}  // namespace yoga

struct YGNode {
  yoga::Style style;
  yoga::Layout layout;
  std::vector<YGNode*> children;
  YGNode* owner = nullptr;
  const YGConfig* config = nullptr;
  void* context = nullptr;
  YGMeasureFunc measureFunc = nullptr;
  YGBaselineFunc baselineFunc = nullptr;
  bool dirty = true;
  bool hasNewLayout = true;
  bool isReferenceBaseline = false;
  std::unique_ptr<yoga::Grid> grid;

  yoga::CachedMeasure measures[yoga::kMeasureCacheSize];
  int measureCount = 0;
  int nextMeasure = 0;
  bool hasLayoutEntry = false;
  yoga::CachedMeasure layoutEntry{};
};

namespace yoga {
// Lays the tree under root out; the API file checks the arguments.
void calculateLayout(YGNode* root, float ownerWidth, float ownerHeight, YGDirection ownerDirection);
}  // namespace yoga
