// The C API: node lifetime, tree edits, style setters that mark dirty only on a
// change, and the layout getters.
#include "node.h"

#include <algorithm>

using namespace yoga;

namespace {

// Nodes made without a config of their own point here, so a node's config pointer is set from
// creation on. It is handed out only as a const reference, which keeps the scale factor setter
// from accepting it.
YGConfig gDefaultConfig;

// A NaN or infinite length is treated as undefined, so that bad input cannot
// reach the algorithm as a number.
YGValue pointValue(float v) { return std::isfinite(v) ? YGValue{v, YGUnitPoint} : kUndefinedValue; }
// The number stays in percent units: 50 is stored as 50 and becomes a length only in resolve(),
// where 50 against a reference of 200 gives 100.
YGValue percentValue(float v) { return std::isfinite(v) ? YGValue{v, YGUnitPercent} : kUndefinedValue; }

// Callers in C can pass any integer as an edge, and the edge is used directly as an index into the
// nine-entry style arrays, so this check has to come before every such access.
bool validEdge(YGEdge edge) { return edge >= YGEdgeLeft && edge <= YGEdgeAll; }

// Stores a plain comparable field and marks the node dirty only if the value differs, so setting
// the same style again keeps the cached measures. Both arguments must have exactly the type T.
// Floats go through setFloat instead, because NaN never equals itself and an undefined value would
// look changed each time.
template <typename T>
void setField(YGNode* node, T& field, T value) {
  if (field == value) return;
  field = value;
  YGNodeMarkDirty(node);
}

// Compares with sameValue, which ignores the number when the unit is undefined or auto. Setting
// auto over auto therefore leaves the node and its caches untouched.
void setValue(YGNode* node, YGValue& field, YGValue value) {
  if (sameValue(field, value)) return;
  field = value;
  YGNodeMarkDirty(node);
}

// sameFloat treats two NaNs as equal, so setting an undefined float to undefined again does not
// cause a new layout.
void setFloat(YGNode* node, float& field, float value) {
  if (sameFloat(field, value)) return;
  field = value;
  YGNodeMarkDirty(node);
}

// Clears only the child's link to its owner. The owner's child list and dirty flag are left alone,
// so the caller has to clear, replace or delete that list itself.
void detach(YGNode* child) {
  if (child) child->owner = nullptr;
}

}  // namespace

extern "C" {

int YGFloatIsUndefined(float value) { return std::isnan(value); }

YGConfigRef YGConfigNew(void) { return new YGConfig(); }
void YGConfigFree(YGConfigRef config) { delete config; }
YGConfigConstRef YGConfigGetDefault(void) { return &gDefaultConfig; }
// Zero, negative, NaN and infinite factors are all stored as 0, so the field holds either 0 or a
// finite positive number. For example, 2 is kept while -2 becomes 0.
void YGConfigSetPointScaleFactor(YGConfigRef config, float pixelsInPoint) {
  if (config) config->pointScaleFactor = (std::isfinite(pixelsInPoint) && pixelsInPoint > 0) ? pixelsInPoint : 0.0f;
}
float YGConfigGetPointScaleFactor(YGConfigConstRef config) { return config ? config->pointScaleFactor : 0.0f; }

YGNodeRef YGNodeNew(void) { return YGNodeNewWithConfig(&gDefaultConfig); }
// The node keeps the bare config pointer without owning it, so a config must outlive the nodes
// that use it. A null config selects the shared default.
YGNodeRef YGNodeNewWithConfig(YGConfigConstRef config) {
  YGNode* node = new YGNode();
  node->config = config ? config : &gDefaultConfig;
  return node;
}

// Frees this node alone. It is first taken out of its owner's list, which also marks the owner
// dirty, and its children live on as roots without an owner. The caller is then responsible for
// freeing them.
void YGNodeFree(YGNodeRef node) {
  if (!node) return;
  if (node->owner) YGNodeRemoveChild(node->owner, node);
  for (YGNode* child : node->children) detach(child);
  delete node;
}

// Walks the tree with an explicit stack instead of recursion, so a very deep tree cannot exhaust
// the call stack. The root leaves its owner first, so that no surviving list points to freed
// memory.
void YGNodeFreeRecursive(YGNodeRef root) {
  if (!root) return;
  if (root->owner) YGNodeRemoveChild(root->owner, root);
  std::vector<YGNode*> pending{root};
  while (!pending.empty()) {
    YGNode* node = pending.back();
    pending.pop_back();
    // The children have to be queued before the delete, which destroys the list being read. Only a
    // child that names this node as its owner is freed with it.
    for (YGNode* child : node->children)
      if (child->owner == node) pending.push_back(child);
    delete node;
  }
}

// Returns the node to its initial state but keeps its config and its place in the owner's list.
// Style, grid, context, callbacks and cached results are all dropped, and the children are
// detached rather than freed.
void YGNodeReset(YGNodeRef node) {
  if (!node) return;
  for (YGNode* child : node->children) detach(child);
  // Both pointers are saved before the assignment below overwrites the whole record.
  const YGConfig* config = node->config;
  YGNode* owner = node->owner;
  *node = YGNode();
  node->config = config;
  node->owner = owner;
  // Marking starts at the owner because the fresh node is already dirty, and YGNodeMarkDirty
  // climbs no further than the first dirty node. Marking the node itself would leave its owners
  // with stale layouts.
  if (owner) YGNodeMarkDirty(owner);
}

YGConfigConstRef YGNodeGetConfig(YGNodeRef node) { return node ? node->config : nullptr; }
// The node is marked dirty even if the same config is set again, unlike in the style setters.
void YGNodeSetConfig(YGNodeRef node, YGConfigConstRef config) {
  if (!node) return;
  node->config = config ? config : &gDefaultConfig;
  YGNodeMarkDirty(node);
}

// An insertion that breaks the tree rules is silently ignored. A child that already has an owner
// must be removed from it first; it is not moved.
void YGNodeInsertChild(YGNodeRef node, YGNodeRef child, size_t index) {
  // A child has one owner and a node cannot hold its own ancestor.
  if (!node || !child || child == node || child->owner) return;
  // Climbing from the node to its root finds the child if it is an ancestor. Accepting it would
  // close a loop, and walks such as the one in YGNodeMarkDirty or YGNodeFreeRecursive rely on the
  // tree having none.
  for (YGNode* up = node->owner; up; up = up->owner)
    if (up == child) return;
  // An index past the end appends: with 3 children, index 10 becomes 3. Without the clamp the
  // insert position would lie outside the vector.
  index = std::min(index, node->children.size());
  node->children.insert(node->children.begin() + static_cast<std::ptrdiff_t>(index), child);
  child->owner = node;
  YGNodeMarkDirty(node);
}

// Searches the list from the front, so the cost grows with the number of children. A node that is
// not in the list changes nothing and dirties nothing. The removed child is not freed and can be
// inserted elsewhere.
void YGNodeRemoveChild(YGNodeRef node, YGNodeRef child) {
  if (!node || !child) return;
  auto found = std::find(node->children.begin(), node->children.end(), child);
  if (found == node->children.end()) return;
  node->children.erase(found);
  child->owner = nullptr;
  YGNodeMarkDirty(node);
}

void YGNodeRemoveAllChildren(YGNodeRef node) {
  if (!node || node->children.empty()) return;
  // The children are detached while the list still names them; after the clear they could no
  // longer be reached from here.
  for (YGNode* child : node->children) detach(child);
  node->children.clear();
  YGNodeMarkDirty(node);
}

YGNodeRef YGNodeGetChild(YGNodeRef node, size_t index) {
  return node && index < node->children.size() ? node->children[index] : nullptr;
}
size_t YGNodeGetChildCount(YGNodeConstRef node) { return node ? node->children.size() : 0; }
YGNodeRef YGNodeGetOwner(YGNodeRef node) { return node ? node->owner : nullptr; }
YGNodeRef YGNodeGetParent(YGNodeRef node) { return node ? node->owner : nullptr; }

void YGNodeSetContext(YGNodeRef node, void* context) {
  if (node) node->context = context;
}
void* YGNodeGetContext(YGNodeConstRef node) { return node ? node->context : nullptr; }
void YGNodeSetMeasureFunc(YGNodeRef node, YGMeasureFunc measureFunc) {
  if (!node || node->measureFunc == measureFunc) return;
  node->measureFunc = measureFunc;
  YGNodeMarkDirty(node);
}
int YGNodeHasMeasureFunc(YGNodeConstRef node) { return node && node->measureFunc; }
void YGNodeSetBaselineFunc(YGNodeRef node, YGBaselineFunc baselineFunc) {
  if (node) node->baselineFunc = baselineFunc;
}
int YGNodeHasBaselineFunc(YGNodeConstRef node) { return node && node->baselineFunc; }

// Invalidates the node and its owners, since an owner's size may depend on any descendant. Each
// node passed loses its remembered measures and its layout entry along with its clean state. The
// early stop relies on tree edits marking the owner, so that a clean node never sits above a dirty
// one.
void YGNodeMarkDirty(YGNodeRef node) {
  // Stops at the first node already dirty: its owners are dirty too.
  for (YGNode* up = node; up && !up->dirty; up = up->owner) {
    up->dirty = true;
    up->measureCount = 0;
    up->hasLayoutEntry = false;
  }
  // A node that was already dirty never enters the loop, so its own cache is emptied here.
  if (node) {
    node->measureCount = 0;
    node->hasLayoutEntry = false;
  }
}
int YGNodeIsDirty(YGNodeConstRef node) { return node && node->dirty; }
int YGNodeGetHasNewLayout(YGNodeConstRef node) { return node && node->hasNewLayout; }
void YGNodeSetHasNewLayout(YGNodeRef node, int hasNewLayout) {
  if (node) node->hasNewLayout = hasNewLayout != 0;
}

void YGNodeCalculateLayout(YGNodeRef node, float availableWidth, float availableHeight, YGDirection ownerDirection) {
  if (!node) return;
  // The negated comparison catches NaN as well as negative sizes, because any comparison with NaN
  // is false. Thus -5, NaN and infinity all become undefined, while 0 stays a real size of zero.
  if (!(availableWidth >= 0) || std::isinf(availableWidth)) availableWidth = YGUndefined;
  if (!(availableHeight >= 0) || std::isinf(availableHeight)) availableHeight = YGUndefined;
  calculateLayout(node, availableWidth, availableHeight, ownerDirection);
}

// Generates a setter and getter pair for one enum field of Style. The setter goes through
// setField, so an unchanged value keeps the caches. For a null node the getter answers with the
// default of a fresh Style, for instance column for the flex direction.
#define YG_ENUM_PROPERTY(Name, Type, field)               \
  void YGNodeStyleSet##Name(YGNodeRef node, Type value) { \
    if (node) setField(node, node->style.field, value);   \
  }                                                       \
  Type YGNodeStyleGet##Name(YGNodeConstRef node) { return node ? node->style.field : Style().field; }

YG_ENUM_PROPERTY(Direction, YGDirection, direction)
YG_ENUM_PROPERTY(FlexDirection, YGFlexDirection, flexDirection)
YG_ENUM_PROPERTY(JustifyContent, YGJustify, justifyContent)
YG_ENUM_PROPERTY(AlignContent, YGAlign, alignContent)
YG_ENUM_PROPERTY(AlignItems, YGAlign, alignItems)
YG_ENUM_PROPERTY(AlignSelf, YGAlign, alignSelf)
YG_ENUM_PROPERTY(PositionType, YGPositionType, positionType)
YG_ENUM_PROPERTY(FlexWrap, YGWrap, flexWrap)
YG_ENUM_PROPERTY(Overflow, YGOverflow, overflow)
YG_ENUM_PROPERTY(Display, YGDisplay, display)
YG_ENUM_PROPERTY(JustifyItems, YGJustify, justifyItems)
YG_ENUM_PROPERTY(JustifySelf, YGJustify, justifySelf)
YG_ENUM_PROPERTY(GridAutoFlow, YGGridAutoFlow, gridAutoFlow)

static Grid& gridOf(YGNode* node) {
  // Only code about to store grid data should call this, since it allocates. The getters test
  // node->grid instead, so that reading never creates a Grid.
  if (!node->grid) node->grid = std::make_unique<Grid>();
  return *node->grid;
}

static bool sameTrackValue(YGGridTrackValue a, YGGridTrackValue b) {
  return a.type == b.type && sameFloat(a.value, b.value);
}

// Replaces one whole track list. The array is copied, so the caller may release it afterwards. A
// count of 0 empties the list, and a null array is accepted only with that count.
void YGNodeStyleSetGridTracks(YGNodeRef node, YGGridTrackList list, const YGGridTrack* tracks, size_t count) {
  if (!node || list < YGGridTrackListColumns || list > YGGridTrackListAutoRows || (count > 0 && !tracks)) return;
  // Without a Grid the list is already empty, so there is nothing to clear and no reason to
  // allocate one.
  if (!node->grid && count == 0) return;
  std::vector<YGGridTrack>& kept = gridOf(node).tracks[list];
  bool same = kept.size() == count;
  // The loop ends at the first difference. When the sizes differ it does not run at all, which
  // keeps the index within both arrays.
  for (size_t i = 0; same && i < count; ++i)
    same = sameTrackValue(kept[i].min, tracks[i].min) && sameTrackValue(kept[i].max, tracks[i].max);
  if (same) return;
  kept.assign(tracks, tracks + count);
  // A length that is not finite is an automatic size.
  for (YGGridTrack& t : kept)
    for (YGGridTrackValue* v : {&t.min, &t.max})
      if (!std::isfinite(v->value) || v->type < YGGridTrackTypeAuto || v->type > YGGridTrackTypeFraction)
        *v = {YGGridTrackTypeAuto, 0};
  YGNodeMarkDirty(node);
}

// Copies at most `capacity` tracks but returns the full number. With 5 tracks and a capacity of 3,
// it writes 3 and returns 5. Passing null for `tracks` asks for the count alone, so a caller can
// size its buffer first.
size_t YGNodeStyleGetGridTracks(YGNodeConstRef node, YGGridTrackList list, YGGridTrack* tracks, size_t capacity) {
  if (!node || !node->grid || list < YGGridTrackListColumns || list > YGGridTrackListAutoRows) return 0;
  const std::vector<YGGridTrack>& kept = node->grid->tracks[list];
  if (tracks) std::copy_n(kept.begin(), std::min(capacity, kept.size()), tracks);
  return kept.size();
}

void YGNodeStyleSetGridLine(YGNodeRef node, YGGridLineEdge edge, YGGridLine line) {
  if (!node || edge < YGGridColumnStart || edge > YGGridRowEnd) return;
  // Every kind other than a number or a span becomes kAutoLine, whose value is 0. A stray value on
  // an automatic line therefore cannot make the comparison below see a change.
  if (line.kind != YGGridLineNumber && line.kind != YGGridLineSpan) line = kAutoLine;
  if (!node->grid && line.kind == YGGridLineAuto) return;
  YGGridLine& kept = gridOf(node).lines[edge];
  if (kept.kind == line.kind && kept.value == line.value) return;
  kept = line;
  YGNodeMarkDirty(node);
}

YGGridLine YGNodeStyleGetGridLine(YGNodeConstRef node, YGGridLineEdge edge) {
  if (!node || !node->grid || edge < YGGridColumnStart || edge > YGGridRowEnd) return kAutoLine;
  return node->grid->lines[edge];
}

// Stores row and column sizes measured elsewhere and returns 1 if anything changed, otherwise 0. A
// null array counts as empty, and two empty arrays remove the stored sizes.
int YGNodeSetGridVirtualSizes(YGNodeRef node, const float* rowSizes, size_t rowCount, const float* columnSizes,
                              size_t columnCount) {
  if (!node) return 0;
  if (!rowSizes) rowCount = 0;
  if (!columnSizes) columnCount = 0;
  // Non-finite sizes are stored as 0. The comparison uses the same conversion, so passing the same
  // NaN twice is recognised as unchanged.
  auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  if (rowCount == 0 && columnCount == 0) {
    if (!node->grid || !node->grid->hasVirtualSizes) return 0;
    node->grid->hasVirtualSizes = false;
    node->grid->virtualSizes.clear();
    node->grid->virtualRowCount = 0;
    YGNodeMarkDirty(node);
    return 1;
  }
  Grid& grid = gridOf(node);
  // Equal row counts and equal totals together imply equal column counts, so the indexing in both
  // loops below stays in range.
  if (grid.hasVirtualSizes && grid.virtualRowCount == rowCount && grid.virtualSizes.size() == rowCount + columnCount) {
    bool same = true;
    for (size_t i = 0; same && i < rowCount; ++i) same = grid.virtualSizes[i] == finite(rowSizes[i]);
    for (size_t i = 0; same && i < columnCount; ++i) same = grid.virtualSizes[rowCount + i] == finite(columnSizes[i]);
    if (same) return 0;
  }
  grid.hasVirtualSizes = true;
  grid.virtualRowCount = rowCount;
  // One vector holds the rows followed by the columns, and virtualRowCount marks the split. Rows
  // {10, 20} and column {30} are kept as {10, 20, 30} with a row count of 2.
  grid.virtualSizes.resize(rowCount + columnCount);
  for (size_t i = 0; i < rowCount; ++i) grid.virtualSizes[i] = finite(rowSizes[i]);
  for (size_t i = 0; i < columnCount; ++i) grid.virtualSizes[rowCount + i] = finite(columnSizes[i]);
  YGNodeMarkDirty(node);
  return 1;
}

// Generates a setter and getter for an optional number. NaN and infinity are both stored as
// undefined, so the field is either finite or NaN, and the layout helpers need only test
// isDefined.
#define YG_FLOAT_PROPERTY(Name, field)                                                       \
  void YGNodeStyleSet##Name(YGNodeRef node, float value) {                                   \
    if (node) setFloat(node, node->style.field, std::isfinite(value) ? value : YGUndefined); \
  }                                                                                          \
  float YGNodeStyleGet##Name(YGNodeConstRef node) { return node ? node->style.field : YGUndefined; }

YG_FLOAT_PROPERTY(Flex, flex)
YG_FLOAT_PROPERTY(FlexGrow, flexGrow)
YG_FLOAT_PROPERTY(FlexShrink, flexShrink)
YG_FLOAT_PROPERTY(AspectRatio, aspectRatio)

void YGNodeStyleSetFlexBasis(YGNodeRef node, float v) {
  if (node) setValue(node, node->style.flexBasis, pointValue(v));
}
void YGNodeStyleSetFlexBasisPercent(YGNodeRef node, float v) {
  if (node) setValue(node, node->style.flexBasis, percentValue(v));
}
// Auto is a unit of its own, distinct from the undefined value that a non-finite length produces
// in the two setters above.
void YGNodeStyleSetFlexBasisAuto(YGNodeRef node) {
  if (node) setValue(node, node->style.flexBasis, kAutoValue);
}
YGValue YGNodeStyleGetFlexBasis(YGNodeConstRef node) { return node ? node->style.flexBasis : kAutoValue; }

// Returns the value set for exactly this edge, without falling back to a shorthand. If only
// YGEdgeAll was set to 5, asking for YGEdgeLeft still gives undefined; edgeValue applies the
// fallback during layout.
#define YG_EDGE_GETTER(Name, field)                                             \
  YGValue YGNodeStyleGet##Name(YGNodeConstRef node, YGEdge edge) {              \
    return node && validEdge(edge) ? node->style.field[edge] : kUndefinedValue; \
  }
// `make` is pointValue or percentValue. The point and percent setters of a property write the same
// slot, so the last call decides both number and unit.
#define YG_EDGE_SETTER(Name, field, make)                                          \
  void YGNodeStyleSet##Name(YGNodeRef node, YGEdge edge, float v) {                \
    if (node && validEdge(edge)) setValue(node, node->style.field[edge], make(v)); \
  }

YG_EDGE_SETTER(Position, position, pointValue)
YG_EDGE_SETTER(PositionPercent, position, percentValue)
YG_EDGE_GETTER(Position, position)
YG_EDGE_SETTER(Margin, margin, pointValue)
YG_EDGE_SETTER(MarginPercent, margin, percentValue)
YG_EDGE_GETTER(Margin, margin)
void YGNodeStyleSetMarginAuto(YGNodeRef node, YGEdge edge) {
  if (node && validEdge(edge)) setValue(node, node->style.margin[edge], kAutoValue);
}
YG_EDGE_SETTER(Padding, padding, pointValue)
YG_EDGE_SETTER(PaddingPercent, padding, percentValue)
YG_EDGE_GETTER(Padding, padding)
YG_EDGE_SETTER(Border, border, pointValue)
float YGNodeStyleGetBorder(YGNodeConstRef node, YGEdge edge) {
  return node && validEdge(edge) ? node->style.border[edge].value : YGUndefined;
}

// The gutter indexes a three-entry array, hence the range check. The shorthand gutter keeps its
// own slot and does not overwrite the column or row value.
void YGNodeStyleSetGap(YGNodeRef node, YGGutter gutter, float v) {
  if (node && gutter >= YGGutterColumn && gutter <= YGGutterAll) setValue(node, node->style.gap[gutter], pointValue(v));
}
void YGNodeStyleSetGapPercent(YGNodeRef node, YGGutter gutter, float v) {
  if (node && gutter >= YGGutterColumn && gutter <= YGGutterAll)
    setValue(node, node->style.gap[gutter], percentValue(v));
}
YGValue YGNodeStyleGetGap(YGNodeConstRef node, YGGutter gutter) {
  return node && gutter >= YGGutterColumn && gutter <= YGGutterAll ? node->style.gap[gutter] : kUndefinedValue;
}

// Generates point and percent setters and one getter for a pair of sizes. `index` is 0 for width
// and 1 for height, matching kRow and kColumn, by which clampAxis and styleSize read the same
// arrays.
#define YG_DIMENSION_PROPERTY(Name, field, index)                        \
  void YGNodeStyleSet##Name(YGNodeRef node, float v) {                   \
    if (node) setValue(node, node->style.field[index], pointValue(v));   \
  }                                                                      \
  void YGNodeStyleSet##Name##Percent(YGNodeRef node, float v) {          \
    if (node) setValue(node, node->style.field[index], percentValue(v)); \
  }                                                                      \
  YGValue YGNodeStyleGet##Name(YGNodeConstRef node) { return node ? node->style.field[index] : kUndefinedValue; }

YG_DIMENSION_PROPERTY(Width, dimension, 0)
YG_DIMENSION_PROPERTY(Height, dimension, 1)
YG_DIMENSION_PROPERTY(MinWidth, minDimension, 0)
YG_DIMENSION_PROPERTY(MinHeight, minDimension, 1)
YG_DIMENSION_PROPERTY(MaxWidth, maxDimension, 0)
YG_DIMENSION_PROPERTY(MaxHeight, maxDimension, 1)
void YGNodeStyleSetWidthAuto(YGNodeRef node) {
  if (node) setValue(node, node->style.dimension[0], kAutoValue);
}
void YGNodeStyleSetHeightAuto(YGNodeRef node) {
  if (node) setValue(node, node->style.dimension[1], kAutoValue);
}

float YGNodeLayoutGetLeft(YGNodeConstRef node) { return node ? node->layout.roundedLeft : 0; }
float YGNodeLayoutGetTop(YGNodeConstRef node) { return node ? node->layout.roundedTop : 0; }
float YGNodeLayoutGetWidth(YGNodeConstRef node) { return node ? node->layout.roundedWidth : YGUndefined; }
float YGNodeLayoutGetHeight(YGNodeConstRef node) { return node ? node->layout.roundedHeight : YGUndefined; }
// The distance between the right edges of the node and its owner, taken from the rounded values so
// that it agrees with the other getters. In an owner 100 wide, a node at left 10 with width 30
// gives 60. A root has no owner and answers 0.
float YGNodeLayoutGetRight(YGNodeConstRef node) {
  if (!node || !node->owner) return 0;
  return node->owner->layout.roundedWidth - node->layout.roundedLeft - node->layout.roundedWidth;
}
float YGNodeLayoutGetBottom(YGNodeConstRef node) {
  if (!node || !node->owner) return 0;
  return node->owner->layout.roundedHeight - node->layout.roundedTop - node->layout.roundedHeight;
}
YGDirection YGNodeLayoutGetDirection(YGNodeConstRef node) { return node ? node->layout.direction : YGDirectionInherit; }
int YGNodeLayoutGetHadOverflow(YGNodeConstRef node) { return node && node->layout.hadOverflow; }

// Picks one computed edge from an array ordered left, top, right, bottom. Start and end follow the
// direction stored with the layout, not the style, which may say inherit. With {1, 2, 3, 4}, start
// is 1 from left to right and 3 from right to left.
static float physicalEdge(const float (&values)[4], YGNodeConstRef node, YGEdge edge) {
  bool rtl = node->layout.direction == YGDirectionRTL;
  switch (edge) {
    case YGEdgeLeft:
      return values[0];
    case YGEdgeTop:
      return values[1];
    case YGEdgeRight:
      return values[2];
    case YGEdgeBottom:
      return values[3];
    case YGEdgeStart:
      return rtl ? values[2] : values[0];
    case YGEdgeEnd:
      return rtl ? values[0] : values[2];
    default:
      return YGUndefined;  // shorthand edges have no single computed value
  }
}
float YGNodeLayoutGetMargin(YGNodeConstRef node, YGEdge edge) {
  return node ? physicalEdge(node->layout.margin, node, edge) : 0;
}
float YGNodeLayoutGetBorder(YGNodeConstRef node, YGEdge edge) {
  return node ? physicalEdge(node->layout.border, node, edge) : 0;
}
float YGNodeLayoutGetPadding(YGNodeConstRef node, YGEdge edge) {
  return node ? physicalEdge(node->layout.padding, node, edge) : 0;
}

// Follows the same count-then-copy pattern as YGNodeStyleGetGridTracks, on the offsets kept from
// the last layout. The YGGutterAll shorthand names no single axis and yields 0.
size_t YGNodeLayoutGetGridLines(YGNodeConstRef node, YGGutter axis, float* lines, size_t capacity) {
  if (!node || !node->grid || (axis != YGGutterColumn && axis != YGGutterRow)) return 0;
  // Columns come first in lineOffsets and gap, whereas virtualSizes puts the rows first.
  const std::vector<float>& kept = node->grid->lineOffsets[axis == YGGutterColumn ? 0 : 1];
  if (lines) std::copy_n(kept.begin(), std::min(capacity, kept.size()), lines);
  return kept.size();
}

float YGNodeLayoutGetGridGap(YGNodeConstRef node, YGGutter axis) {
  if (!node || !node->grid || (axis != YGGutterColumn && axis != YGGutterRow)) return 0;
  return node->grid->gap[axis == YGGutterColumn ? 0 : 1];
}

void YGNodeSetIsReferenceBaseline(YGNodeRef node, int isReferenceBaseline) {
  // The comparison turns the C int into a bool, so that it matches the field's type in setField
  // and so that 1 and 2 count as the same setting. Marking dirty reaches the owner, whose baseline
  // search in baselineOf reads this flag.
  if (node) setField(node, node->isReferenceBaseline, isReferenceBaseline != 0);
}
int YGNodeIsReferenceBaseline(YGNodeConstRef node) { return node && node->isReferenceBaseline; }

}  // extern "C"
