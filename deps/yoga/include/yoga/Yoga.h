// A flexbox and grid layout engine with Yoga's C API: nodes carry a style,
// children and a computed layout; YGNodeCalculateLayout lays a tree out. The enumeration
// numbers are the ones scene files store; justify and align add start, end,
// auto and stretch values beside the flexbox ones, and the align numbers from
// 8 on differ from stock Yoga (8 start, 9 end, 10 space evenly).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum YGAlign {
  YGAlignAuto = 0,
  YGAlignFlexStart = 1,
  YGAlignCenter = 2,
  YGAlignFlexEnd = 3,
  YGAlignStretch = 4,
  YGAlignBaseline = 5,
  YGAlignSpaceBetween = 6,
  YGAlignSpaceAround = 7,
  YGAlignStart = 8,
  YGAlignEnd = 9,
  YGAlignSpaceEvenly = 10,
} YGAlign;

typedef enum YGJustify {
  YGJustifyFlexStart = 0,
  YGJustifyCenter = 1,
  YGJustifyFlexEnd = 2,
  YGJustifySpaceBetween = 3,
  YGJustifySpaceAround = 4,
  YGJustifySpaceEvenly = 5,
  YGJustifyAuto = 6,
  YGJustifyStretch = 7,
  YGJustifyStart = 8,
  YGJustifyEnd = 9,
} YGJustify;

typedef enum YGDirection { YGDirectionInherit = 0, YGDirectionLTR = 1, YGDirectionRTL = 2 } YGDirection;
typedef enum YGFlexDirection {
  YGFlexDirectionColumn = 0,
  YGFlexDirectionColumnReverse = 1,
  YGFlexDirectionRow = 2,
  YGFlexDirectionRowReverse = 3,
} YGFlexDirection;
typedef enum YGPositionType {
  YGPositionTypeStatic = 0,
  YGPositionTypeRelative = 1,
  YGPositionTypeAbsolute = 2
} YGPositionType;
typedef enum YGWrap { YGWrapNoWrap = 0, YGWrapWrap = 1, YGWrapWrapReverse = 2 } YGWrap;
typedef enum YGOverflow { YGOverflowVisible = 0, YGOverflowHidden = 1, YGOverflowScroll = 2 } YGOverflow;
typedef enum YGDisplay { YGDisplayFlex = 0, YGDisplayNone = 1, YGDisplayGrid = 2 } YGDisplay;
typedef enum YGUnit { YGUnitUndefined = 0, YGUnitPoint = 1, YGUnitPercent = 2, YGUnitAuto = 3 } YGUnit;
typedef enum YGMeasureMode {
  YGMeasureModeUndefined = 0,
  YGMeasureModeExactly = 1,
  YGMeasureModeAtMost = 2
} YGMeasureMode;
typedef enum YGEdge {
  YGEdgeLeft = 0,
  YGEdgeTop = 1,
  YGEdgeRight = 2,
  YGEdgeBottom = 3,
  YGEdgeStart = 4,
  YGEdgeEnd = 5,
  YGEdgeHorizontal = 6,
  YGEdgeVertical = 7,
  YGEdgeAll = 8,
} YGEdge;
typedef enum YGGutter { YGGutterColumn = 0, YGGutterRow = 1, YGGutterAll = 2 } YGGutter;

// Grid tracks: each has a minimum and a maximum sizing. A fraction minimum is
// taken as auto, as CSS does.
typedef enum YGGridTrackType {
  YGGridTrackTypeAuto = 1,
  YGGridTrackTypePoints = 2,
  YGGridTrackTypePercent = 3,
  YGGridTrackTypeFraction = 4,
} YGGridTrackType;
typedef struct YGGridTrackValue {
  YGGridTrackType type;
  float value;
} YGGridTrackValue;
typedef struct YGGridTrack {
  YGGridTrackValue min;
  YGGridTrackValue max;
} YGGridTrack;
typedef enum YGGridTrackList {
  YGGridTrackListColumns = 0,
  YGGridTrackListRows = 1,
  YGGridTrackListAutoColumns = 2,
  YGGridTrackListAutoRows = 3,
} YGGridTrackList;
// A grid line of an item: automatic, a line number (1 is the first line, -1
// the last line of the explicit grid) or a span of tracks.
typedef enum YGGridLineKind { YGGridLineAuto = 0, YGGridLineNumber = 1, YGGridLineSpan = 2 } YGGridLineKind;
typedef struct YGGridLine {
  YGGridLineKind kind;
  int32_t value;
} YGGridLine;
typedef enum YGGridLineEdge {
  YGGridColumnStart = 0,
  YGGridColumnEnd = 1,
  YGGridRowStart = 2,
  YGGridRowEnd = 3,
} YGGridLineEdge;
typedef enum YGGridAutoFlow { YGGridAutoFlowRow = 0, YGGridAutoFlowColumn = 1 } YGGridAutoFlow;

typedef struct YGValue {
  float value;
  YGUnit unit;
} YGValue;

typedef struct YGSize {
  float width;
  float height;
} YGSize;

#define YGUndefined (__builtin_nanf(""))

typedef struct YGNode* YGNodeRef;
typedef const struct YGNode* YGNodeConstRef;
typedef struct YGConfig* YGConfigRef;
typedef const struct YGConfig* YGConfigConstRef;

typedef YGSize (*YGMeasureFunc)(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode);
typedef float (*YGBaselineFunc)(YGNodeConstRef node, float width, float height);

int YGFloatIsUndefined(float value);

YGConfigRef YGConfigNew(void);
void YGConfigFree(YGConfigRef config);
YGConfigConstRef YGConfigGetDefault(void);
// 0 turns pixel rounding off; the default is 1 (whole points).
void YGConfigSetPointScaleFactor(YGConfigRef config, float pixelsInPoint);
float YGConfigGetPointScaleFactor(YGConfigConstRef config);

YGNodeRef YGNodeNew(void);
YGNodeRef YGNodeNewWithConfig(YGConfigConstRef config);
void YGNodeFree(YGNodeRef node);
// Frees the node and every node below it, without recursion.
void YGNodeFreeRecursive(YGNodeRef node);
void YGNodeReset(YGNodeRef node);
YGConfigConstRef YGNodeGetConfig(YGNodeRef node);
void YGNodeSetConfig(YGNodeRef node, YGConfigConstRef config);

void YGNodeInsertChild(YGNodeRef node, YGNodeRef child, size_t index);
void YGNodeRemoveChild(YGNodeRef node, YGNodeRef child);
void YGNodeRemoveAllChildren(YGNodeRef node);
YGNodeRef YGNodeGetChild(YGNodeRef node, size_t index);
size_t YGNodeGetChildCount(YGNodeConstRef node);
YGNodeRef YGNodeGetOwner(YGNodeRef node);
YGNodeRef YGNodeGetParent(YGNodeRef node);

void YGNodeSetContext(YGNodeRef node, void* context);
void* YGNodeGetContext(YGNodeConstRef node);
void YGNodeSetMeasureFunc(YGNodeRef node, YGMeasureFunc measureFunc);
int YGNodeHasMeasureFunc(YGNodeConstRef node);
void YGNodeSetBaselineFunc(YGNodeRef node, YGBaselineFunc baselineFunc);
int YGNodeHasBaselineFunc(YGNodeConstRef node);

// Marks the node and its owners for layout; cached measures of them are dropped.
void YGNodeMarkDirty(YGNodeRef node);
int YGNodeIsDirty(YGNodeConstRef node);
int YGNodeGetHasNewLayout(YGNodeConstRef node);
void YGNodeSetHasNewLayout(YGNodeRef node, int hasNewLayout);

void YGNodeCalculateLayout(YGNodeRef node, float availableWidth, float availableHeight, YGDirection ownerDirection);

void YGNodeStyleSetDirection(YGNodeRef node, YGDirection direction);
YGDirection YGNodeStyleGetDirection(YGNodeConstRef node);
void YGNodeStyleSetFlexDirection(YGNodeRef node, YGFlexDirection flexDirection);
YGFlexDirection YGNodeStyleGetFlexDirection(YGNodeConstRef node);
void YGNodeStyleSetJustifyContent(YGNodeRef node, YGJustify justify);
YGJustify YGNodeStyleGetJustifyContent(YGNodeConstRef node);
void YGNodeStyleSetAlignContent(YGNodeRef node, YGAlign align);
YGAlign YGNodeStyleGetAlignContent(YGNodeConstRef node);
void YGNodeStyleSetAlignItems(YGNodeRef node, YGAlign align);
YGAlign YGNodeStyleGetAlignItems(YGNodeConstRef node);
void YGNodeStyleSetAlignSelf(YGNodeRef node, YGAlign align);
YGAlign YGNodeStyleGetAlignSelf(YGNodeConstRef node);
void YGNodeStyleSetPositionType(YGNodeRef node, YGPositionType positionType);
YGPositionType YGNodeStyleGetPositionType(YGNodeConstRef node);
void YGNodeStyleSetFlexWrap(YGNodeRef node, YGWrap wrap);
YGWrap YGNodeStyleGetFlexWrap(YGNodeConstRef node);
void YGNodeStyleSetOverflow(YGNodeRef node, YGOverflow overflow);
YGOverflow YGNodeStyleGetOverflow(YGNodeConstRef node);
void YGNodeStyleSetDisplay(YGNodeRef node, YGDisplay display);
YGDisplay YGNodeStyleGetDisplay(YGNodeConstRef node);

// Grid containers (display grid): track lists, auto flow and the justify
// items of their children; grid items: their lines and justify self.
void YGNodeStyleSetGridTracks(YGNodeRef node, YGGridTrackList list, const YGGridTrack* tracks, size_t count);
// Copies up to capacity tracks; answers the number of tracks in the list.
size_t YGNodeStyleGetGridTracks(YGNodeConstRef node, YGGridTrackList list, YGGridTrack* tracks, size_t capacity);
void YGNodeStyleSetGridLine(YGNodeRef node, YGGridLineEdge edge, YGGridLine line);
YGGridLine YGNodeStyleGetGridLine(YGNodeConstRef node, YGGridLineEdge edge);
void YGNodeStyleSetGridAutoFlow(YGNodeRef node, YGGridAutoFlow flow);
YGGridAutoFlow YGNodeStyleGetGridAutoFlow(YGNodeConstRef node);
void YGNodeStyleSetJustifyItems(YGNodeRef node, YGJustify justify);
YGJustify YGNodeStyleGetJustifyItems(YGNodeConstRef node);
void YGNodeStyleSetJustifySelf(YGNodeRef node, YGJustify justify);
YGJustify YGNodeStyleGetJustifySelf(YGNodeConstRef node);
// Sizes of rows and columns measured elsewhere (virtualised content): the grid
// has at least that many rows and columns from its first line, and a fraction
// track with an automatic minimum is at least its listed size. Values that are
// not finite count as 0; two empty lists withdraw the record. Answers 1 and
// marks the node dirty when the record changed, else 0.
int YGNodeSetGridVirtualSizes(YGNodeRef node, const float* rowSizes, size_t rowCount, const float* columnSizes,
                              size_t columnCount);

void YGNodeStyleSetFlex(YGNodeRef node, float flex);
float YGNodeStyleGetFlex(YGNodeConstRef node);
void YGNodeStyleSetFlexGrow(YGNodeRef node, float flexGrow);
float YGNodeStyleGetFlexGrow(YGNodeConstRef node);
void YGNodeStyleSetFlexShrink(YGNodeRef node, float flexShrink);
float YGNodeStyleGetFlexShrink(YGNodeConstRef node);
void YGNodeStyleSetFlexBasis(YGNodeRef node, float flexBasis);
void YGNodeStyleSetFlexBasisPercent(YGNodeRef node, float flexBasis);
void YGNodeStyleSetFlexBasisAuto(YGNodeRef node);
YGValue YGNodeStyleGetFlexBasis(YGNodeConstRef node);

void YGNodeStyleSetPosition(YGNodeRef node, YGEdge edge, float position);
void YGNodeStyleSetPositionPercent(YGNodeRef node, YGEdge edge, float position);
YGValue YGNodeStyleGetPosition(YGNodeConstRef node, YGEdge edge);
void YGNodeStyleSetMargin(YGNodeRef node, YGEdge edge, float margin);
void YGNodeStyleSetMarginPercent(YGNodeRef node, YGEdge edge, float margin);
void YGNodeStyleSetMarginAuto(YGNodeRef node, YGEdge edge);
YGValue YGNodeStyleGetMargin(YGNodeConstRef node, YGEdge edge);
void YGNodeStyleSetPadding(YGNodeRef node, YGEdge edge, float padding);
void YGNodeStyleSetPaddingPercent(YGNodeRef node, YGEdge edge, float padding);
YGValue YGNodeStyleGetPadding(YGNodeConstRef node, YGEdge edge);
void YGNodeStyleSetBorder(YGNodeRef node, YGEdge edge, float border);
float YGNodeStyleGetBorder(YGNodeConstRef node, YGEdge edge);
void YGNodeStyleSetGap(YGNodeRef node, YGGutter gutter, float gapLength);
void YGNodeStyleSetGapPercent(YGNodeRef node, YGGutter gutter, float gapLength);
YGValue YGNodeStyleGetGap(YGNodeConstRef node, YGGutter gutter);

void YGNodeStyleSetWidth(YGNodeRef node, float width);
void YGNodeStyleSetWidthPercent(YGNodeRef node, float width);
void YGNodeStyleSetWidthAuto(YGNodeRef node);
YGValue YGNodeStyleGetWidth(YGNodeConstRef node);
void YGNodeStyleSetHeight(YGNodeRef node, float height);
void YGNodeStyleSetHeightPercent(YGNodeRef node, float height);
void YGNodeStyleSetHeightAuto(YGNodeRef node);
YGValue YGNodeStyleGetHeight(YGNodeConstRef node);
void YGNodeStyleSetMinWidth(YGNodeRef node, float minWidth);
void YGNodeStyleSetMinWidthPercent(YGNodeRef node, float minWidth);
YGValue YGNodeStyleGetMinWidth(YGNodeConstRef node);
void YGNodeStyleSetMinHeight(YGNodeRef node, float minHeight);
void YGNodeStyleSetMinHeightPercent(YGNodeRef node, float minHeight);
YGValue YGNodeStyleGetMinHeight(YGNodeConstRef node);
void YGNodeStyleSetMaxWidth(YGNodeRef node, float maxWidth);
void YGNodeStyleSetMaxWidthPercent(YGNodeRef node, float maxWidth);
YGValue YGNodeStyleGetMaxWidth(YGNodeConstRef node);
void YGNodeStyleSetMaxHeight(YGNodeRef node, float maxHeight);
void YGNodeStyleSetMaxHeightPercent(YGNodeRef node, float maxHeight);
YGValue YGNodeStyleGetMaxHeight(YGNodeConstRef node);
void YGNodeStyleSetAspectRatio(YGNodeRef node, float aspectRatio);
float YGNodeStyleGetAspectRatio(YGNodeConstRef node);

float YGNodeLayoutGetLeft(YGNodeConstRef node);
float YGNodeLayoutGetTop(YGNodeConstRef node);
float YGNodeLayoutGetRight(YGNodeConstRef node);
float YGNodeLayoutGetBottom(YGNodeConstRef node);
float YGNodeLayoutGetWidth(YGNodeConstRef node);
float YGNodeLayoutGetHeight(YGNodeConstRef node);
YGDirection YGNodeLayoutGetDirection(YGNodeConstRef node);
int YGNodeLayoutGetHadOverflow(YGNodeConstRef node);
float YGNodeLayoutGetMargin(YGNodeConstRef node, YGEdge edge);
float YGNodeLayoutGetBorder(YGNodeConstRef node, YGEdge edge);
float YGNodeLayoutGetPadding(YGNodeConstRef node, YGEdge edge);
// The line offsets of a grid's columns (YGGutterColumn) or rows (YGGutterRow)
// from its border box's leading edge, as last laid out: copies up to capacity
// and answers the number of lines (0 for a node that is not a grid).
size_t YGNodeLayoutGetGridLines(YGNodeConstRef node, YGGutter axis, float* lines, size_t capacity);
// The gap between tracks along that axis as last laid out.
float YGNodeLayoutGetGridGap(YGNodeConstRef node, YGGutter axis);

// Marks a node as the one whose baseline stands for its parent's.
void YGNodeSetIsReferenceBaseline(YGNodeRef node, int isReferenceBaseline);
int YGNodeIsReferenceBaseline(YGNodeConstRef node);

#ifdef __cplusplus
}
#endif
