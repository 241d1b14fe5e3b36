// The flexbox algorithm (CSS Flexible Box Layout, section 9), with Yoga's
// defaults: column direction, no shrinking unless asked, align-content start.
// Each node is sized by layoutNode, which answers from the node's measure cache
// when the same question was asked before; so a tree costs a bounded number of
// sizings per node. Nesting deeper than kMaxDepth is laid out as empty boxes.
#include "layouter.h"

namespace yoga {
// The working record of one child during its container's pass. The basis is found while children
// are collected, target by resolveFlexibleLengths, and cross once target is known. During flexing,
// cross serves as scratch space, so it holds no size until compute assigns it.
struct Item {
  YGNode* node;
  Edges margin;
  // All are border-box sizes along one axis. An undefined minMain or maxMain means no limit, which
  // is why clampMain tests each before comparing.
  float basis, target, minMain, maxMain, pbMain, cross;
  float size[2];  // style size, NaN where content decides
  bool frozen;
};

namespace {

// A half-open range [begin, end) of the items vector that is never empty. The offset is measured
// inside the content box, before the mirroring done for wrap-reverse.
struct Line {
  size_t begin, end;
  float cross, offset;
  float ascent;  // the largest baseline distance of its baseline-aligned items, with their top margins
};

}  // namespace

// A performed layout can answer a measuring request, since it holds a size too. The reverse does
// not hold: a measured size comes without placed children, so the measure cache is consulted only
// when perform is false.
YGSize Layouter::layoutNode(YGNode* n, const Request& r, bool perform, int depth) {
  if (n->hasLayoutEntry && matches(n->layoutEntry, r)) return {n->layoutEntry.width, n->layoutEntry.height};
  if (!perform)
    for (int i = 0; i < n->measureCount; ++i)
      if (matches(n->measures[i], r)) return {n->measures[i].width, n->measures[i].height};
  YGSize size = compute(n, r, perform, depth);
  if (perform) {
    n->layoutEntry = entryFor(r, size.width, size.height);
    n->hasLayoutEntry = true;
    n->layout.width = size.width;
    n->layout.height = size.height;
    n->layout.direction = r.direction;
    n->hasNewLayout = true;
  } else {
    // The measures form a ring: nextMeasure wraps around and overwrites the oldest entry, while
    // measureCount stops at the capacity so that lookups read only filled slots.
    n->measures[n->nextMeasure] = entryFor(r, size.width, size.height);
    n->nextMeasure = (n->nextMeasure + 1) % kMeasureCacheSize;
    n->measureCount = std::min(n->measureCount + 1, kMeasureCacheSize);
  }
  return size;
}

// Returns the border-box size of a node. The early exits go from cheap to costly: measured leaf,
// empty or too deep node, size already fixed, grid, and then the flex algorithm. Positions of the
// node's children are set only when perform is true.
YGSize Layouter::compute(YGNode* n, const Request& r, bool perform, int depth) {
  const YGDirection dir = r.direction;
  Edges padding, border;
  const Edges pb = paddingAndBorder(n, dir, r.owner[kRow], &padding, &border);
  if (perform) {
    std::copy(padding.v, padding.v + 4, n->layout.padding);
    std::copy(border.v, border.v + 4, n->layout.border);
  }
  const float pbAxis[2] = {pb.along(kRow), pb.along(kColumn)};
  // Turns a content size into a border-box size on one axis. An exact size wins outright; an
  // at-most limit caps the result, but not below padding and border. With content 120 and padding
  // 20, a limit of 100 gives 100 and a limit of 10 gives 20, if clampAxis changes nothing.
  auto exactOr = [&](int axis, float content) {
    if (r.mode[axis] == YGMeasureModeExactly) return r.available[axis];
    float v = clampAxis(n, axis, content + pbAxis[axis], r.owner[axis], pbAxis[axis]);
    if (r.mode[axis] == YGMeasureModeAtMost && v > r.available[axis]) v = std::max(r.available[axis], pbAxis[axis]);
    return v;
  };

  const size_t childCount = n->children.size();
  // Only childless nodes use their measure function, and it is not called at all when both sizes
  // are already exact.
  if (n->measureFunc && childCount == 0) {
    if (r.mode[kRow] == YGMeasureModeExactly && r.mode[kColumn] == YGMeasureModeExactly)
      return {r.available[kRow], r.available[kColumn]};
    // The measure function works in content box terms, so padding and border come off the offered
    // space here and are added back to its answer below. Space too small for them is offered as 0.
    float innerW =
        r.mode[kRow] == YGMeasureModeUndefined ? YGUndefined : std::max(0.0f, r.available[kRow] - pbAxis[kRow]);
    float innerH = r.mode[kColumn] == YGMeasureModeUndefined ? YGUndefined
                                                             : std::max(0.0f, r.available[kColumn] - pbAxis[kColumn]);
    YGSize m = n->measureFunc(n, innerW, r.mode[kRow], innerH, r.mode[kColumn]);
    // A measure that answers NaN, infinity or a negative size measures nothing.
    float w = std::isfinite(m.width) && m.width > 0 ? m.width : 0;
    float h = std::isfinite(m.height) && m.height > 0 ? m.height : 0;
    // An at-most limit is offered to the measure function but not enforced on its answer: offered
    // 100 and answering 130, the node is 130 wide plus padding, subject to clampAxis.
    float outW = r.mode[kRow] == YGMeasureModeExactly
                     ? r.available[kRow]
                     : clampAxis(n, kRow, w + pbAxis[kRow], r.owner[kRow], pbAxis[kRow]);
    float outH = r.mode[kColumn] == YGMeasureModeExactly
                     ? r.available[kColumn]
                     : clampAxis(n, kColumn, h + pbAxis[kColumn], r.owner[kColumn], pbAxis[kColumn]);
    return {outW, outH};
  }
  // A grid with sizes measured elsewhere is laid out even without children.
  const bool isGrid = n->style.display == YGDisplayGrid;
  const bool hasVirtualSizes = isGrid && n->grid && n->grid->hasVirtualSizes;
  // This exit also ends the recursion at the depth limit. An exact axis keeps its given size; any
  // other axis is sized from zero content plus padding and border.
  if ((childCount == 0 && !hasVirtualSizes) || depth >= kMaxDepth) return {exactOr(kRow, 0), exactOr(kColumn, 0)};
  // When merely measuring, children cannot change a size that is fixed on both axes. A performing
  // call must go on, because the children still need their places.
  if (!perform && r.mode[kRow] == YGMeasureModeExactly && r.mode[kColumn] == YGMeasureModeExactly)
    return {r.available[kRow], r.available[kColumn]};
  if (isGrid) return computeGrid(n, r, perform, depth, pb, border);

  const int m = mainAxisOf(n->style.flexDirection);
  const int c = 1 - m;
  const bool reversed = isReversed(n->style.flexDirection, dir);
  const bool wraps = n->style.flexWrap != YGWrapNoWrap;

  // The inner (content box) space; children resolve percentages against it.
  float inner[2];
  for (int a = 0; a < 2; ++a) {
    // The maximum size narrows the space before children see it, so percentages and line breaks
    // use the narrowed value. With 300 available, 20 of padding and a maximum of 200, inner is
    // min(280, 180) = 180. An unconstrained axis stays undefined even if a maximum exists.
    inner[a] = r.mode[a] == YGMeasureModeUndefined ? YGUndefined : std::max(0.0f, r.available[a] - pbAxis[a]);
    float hi = resolve(n->style.maxDimension[a], r.owner[a]);
    if (isDefined(hi) && isDefined(inner[a])) inner[a] = std::min(inner[a], std::max(0.0f, hi - pbAxis[a]));
  }
  // An axis without a minimum gives NaN here, and NaN survives the subtraction, so the value must
  // be tested with isDefined before use.
  const float innerMin[2] = {resolve(n->style.minDimension[kRow], r.owner[kRow]) - pbAxis[kRow],
                             resolve(n->style.minDimension[kColumn], r.owner[kColumn]) - pbAxis[kColumn]};
  auto gapFor = [&](int axis) {
    // A row's items are apart by the column gap; lines of a row are apart by the row gap.
    YGValue v = n->style.gap[axis == kRow ? YGGutterColumn : YGGutterRow];
    if (v.unit == YGUnitUndefined) v = n->style.gap[YGGutterAll];
    return nonNegative(resolve(v, inner[axis]));
  };
  const float mainGap = gapFor(m), crossGap = gapFor(c);

  // Children laid out by another step keep their place in a local list: the
  // members are reused by nested calls only after this call is done with them.
  std::vector<Item> items;
  // Absolute children take no part in the lines. They wait here until the container's final size
  // is known.
  std::vector<YGNode*> absolutes;
  items.reserve(childCount);
  sortChildren(n, perform, absolutes, [&](YGNode* child) {
    Item it{};
    it.node = child;
    const YGDirection childDir = resolveDirection(child, dir);
    it.margin = margins(child, childDir, inner[kRow]);
    Edges cp, cb;
    const Edges cpb = paddingAndBorder(child, childDir, inner[kRow], &cp, &cb);
    it.pbMain = cpb.along(m);
    styleSize(child, inner[kRow], inner[kColumn], it.size);
    // The basis comes from the first source that yields a value: an explicit flex basis, zero for
    // a positive flex with an auto basis, the style size, and last a measurement. So a child with
    // flex 1 and width 80 starts from 0, not 80.
    float basis = YGUndefined;
    YGValue fb = child->style.flexBasis;
    if (fb.unit == YGUnitPoint || fb.unit == YGUnitPercent) basis = resolve(fb, inner[m]);
    if (isNaN(basis) && isDefined(child->style.flex) && child->style.flex > 0 && fb.unit == YGUnitAuto) basis = 0;
    if (isNaN(basis)) basis = it.size[m];
    if (isNaN(basis)) {
      Request q;
      q.direction = childDir;
      q.owner[kRow] = inner[kRow];
      q.owner[kColumn] = inner[kColumn];
      // Leaving the main axis unbounded asks the child for its natural main size, while the cross
      // axis carries whatever limit the container already knows.
      q.available[m] = YGUndefined;
      q.mode[m] = YGMeasureModeUndefined;
      const float crossRoom = inner[c] - it.margin.along(c);
      const bool stretches = alignOf(child, n) == YGAlignStretch && !it.margin.autoSide[leadingSide(c)] &&
                             !it.margin.autoSide[trailingSide(c)];
      if (isDefined(it.size[c])) {
        q.available[c] = clampAxis(child, c, it.size[c], inner[c], cpb.along(c));
        q.mode[c] = YGMeasureModeExactly;
      } else if (isDefined(crossRoom)) {
        q.available[c] = std::max(0.0f, crossRoom);
        // A stretched child can be measured at the full cross size only if the container has a
        // single line of known size. With wrapping, the line's cross size depends on its items, so
        // the room is just an upper limit.
        q.mode[c] =
            stretches && !wraps && r.mode[c] == YGMeasureModeExactly ? YGMeasureModeExactly : YGMeasureModeAtMost;
      } else {
        q.available[c] = YGUndefined;
        q.mode[c] = YGMeasureModeUndefined;
      }
      YGSize s = layoutNode(child, q, false, depth + 1);
      basis = m == kRow ? s.width : s.height;
    }
    // An undefined or negative basis becomes 0, and then padding and border set the floor.
    // Shrinking relies on this, since it subtracts pbMain from the basis and needs a result of at
    // least zero.
    it.basis = std::max(isDefined(basis) && basis > 0 ? basis : 0.0f, it.pbMain);
    it.minMain = resolve(child->style.minDimension[m], inner[m]);
    it.maxMain = resolve(child->style.maxDimension[m], inner[m]);
    items.push_back(it);
  });

  // Break into lines.
  std::vector<Line> lines;
  {
    // Lines are broken on clamped sizes before any flexing. With 100 of room, a gap of 10 and
    // items of 40 each, two items use 90 and a third would reach 140, so it starts a new line. The
    // test i > begin keeps an oversized item on a line of its own instead of producing an empty
    // line.
    size_t begin = 0;
    float used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& it = items[i];
      float outer = clampAxis(it.node, m, it.basis, inner[m], it.pbMain) + it.margin.along(m);
      float withGap = i > begin ? used + mainGap + outer : outer;
      if (wraps && i > begin && isDefined(inner[m]) && withGap > inner[m]) {
        lines.push_back({begin, i, 0, 0, 0});
        begin = i;
        used = outer;
      } else {
        used = withGap;
      }
    }
    if (!items.empty()) lines.push_back({begin, items.size(), 0, 0, 0});
  }

  float maxLineMain = 0;
  bool overflowed = false;
  for (Line& line : lines) {
    const size_t count = line.end - line.begin;
    // The count is unsigned, and count - 1 relies on every line holding at least one item.
    const float gaps = mainGap * static_cast<float>(count - 1);
    float hypothetical = gaps;
    for (size_t i = line.begin; i < line.end; ++i)
      hypothetical += clampAxis(items[i].node, m, items[i].basis, inner[m], items[i].pbMain) + items[i].margin.along(m);
    // Without an exact size the line is as long as its items, so nothing flexes, with two
    // exceptions: items that exceed an at-most limit shrink to it, and a larger minimum leaves
    // room to grow. Items totalling 80 under a minimum of 100 share 20.
    float available;
    if (r.mode[m] == YGMeasureModeExactly)
      available = inner[m];
    else if (isDefined(inner[m]) && hypothetical > inner[m])
      available = inner[m];
    else
      available = isDefined(innerMin[m]) ? std::max(hypothetical, innerMin[m]) : hypothetical;
    // Main sizes must be settled before the cross sizes below, because a child's cross size may
    // depend on its final main size, as with wrapped text.
    resolveFlexibleLengths(&items[line.begin], count, available, gaps, m);

    float lineMain = gaps;
    for (size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      lineMain += it.target + it.margin.along(m);
      const YGDirection childDir = resolveDirection(it.node, dir);
      Edges cp, cb;
      const float crossPb = paddingAndBorder(it.node, childDir, inner[kRow], &cp, &cb).along(c);
      const float room = inner[c] - it.margin.along(c);
      const bool stretches = alignOf(it.node, n) == YGAlignStretch && !it.margin.autoSide[leadingSide(c)] &&
                             !it.margin.autoSide[trailingSide(c)];
      // The cross size is taken from the style, then the aspect ratio, then stretching, then a
      // measurement. The ratio is width over height: with ratio 2, a row item 100 wide becomes 50
      // high, and a column item 50 high becomes 100 wide.
      float ratio = it.node->style.aspectRatio;
      if (isDefined(it.size[c])) {
        it.cross = clampAxis(it.node, c, it.size[c], inner[c], crossPb);
      } else if (isDefined(ratio) && ratio > 0) {
        it.cross = clampAxis(it.node, c, m == kRow ? it.target / ratio : it.target * ratio, inner[c], crossPb);
      } else if (stretches && !wraps && r.mode[c] == YGMeasureModeExactly) {
        it.cross = clampAxis(it.node, c, std::max(0.0f, room), inner[c], crossPb);
      } else {
        Request q;
        q.direction = childDir;
        q.owner[kRow] = inner[kRow];
        q.owner[kColumn] = inner[kColumn];
        q.available[m] = it.target;
        q.mode[m] = YGMeasureModeExactly;
        q.available[c] = isDefined(room) ? std::max(0.0f, room) : YGUndefined;
        // Stretched items of a wrapping container also come through here. They are measured by
        // content first and stretched once their line's size is final.
        q.mode[c] = isDefined(room) ? YGMeasureModeAtMost : YGMeasureModeUndefined;
        YGSize s = layoutNode(it.node, q, false, depth + 1);
        it.cross = m == kRow ? s.height : s.width;
      }
      line.cross = std::max(line.cross, it.cross + it.margin.along(c));
    }
    // Baseline alignment along a row: the items are laid out to learn their
    // baselines, and the line is tall enough for the highest above and the
    // deepest below the shared baseline.
    if (m == kRow) {
      float descent = 0;
      bool any = false;
      for (size_t i = line.begin; i < line.end; ++i) {
        Item& it = items[i];
        if (alignOf(it.node, n) != YGAlignBaseline) continue;
        Request q;
        q.direction = resolveDirection(it.node, dir);
        q.owner[kRow] = inner[kRow];
        q.owner[kColumn] = inner[kColumn];
        q.available[kRow] = it.target;
        q.available[kColumn] = it.cross;
        q.mode[kRow] = q.mode[kColumn] = YGMeasureModeExactly;
        // This performs a layout even when the container itself is only being measured. The
        // placement loop later builds the same request for a baseline item, so the cached entry
        // can answer it.
        layoutNode(it.node, q, true, depth + 1);
        const float ascent = baselineOf(it.node) + it.margin.v[kTop];
        line.ascent = std::max(line.ascent, ascent);
        descent = std::max(descent, it.cross + it.margin.along(kColumn) - ascent);
        any = true;
      }
      // The shared baseline can make a line taller than its tallest item. Heights 20 and 30 with
      // baselines at 15 and 10 give an ascent of 15 and a descent of max(5, 20) = 20, so the line
      // needs 35.
      if (any) line.cross = std::max(line.cross, line.ascent + descent);
    }
    // The small tolerance keeps float rounding in the summed targets from being reported as
    // overflow.
    if (isDefined(inner[m]) && lineMain > inner[m] + 0.001f) overflowed = true;
    maxLineMain = std::max(maxLineMain, lineMain);
  }
  // The single line of a non-wrapping container fills the known cross space whatever its items
  // need, so centering and stretching act on the whole container.
  if (!wraps && lines.size() == 1 && r.mode[c] == YGMeasureModeExactly) lines[0].cross = inner[c];

  float size[2];
  size[m] = exactOr(m, maxLineMain);
  float crossContent = lines.empty() ? 0 : crossGap * static_cast<float>(lines.size() - 1);
  for (const Line& line : lines) crossContent += line.cross;
  size[c] = exactOr(c, crossContent);
  // Measuring ends here; all that follows only distributes space inside a size already decided.
  if (!perform) return {size[kRow], size[kColumn]};

  n->layout.hadOverflow = overflowed;
  const float innerMain = size[m] - pbAxis[m];
  const float innerCross = size[c] - pbAxis[c];

  // Align content: place the lines along the cross axis.
  {
    const size_t count = lines.size();
    float extra = innerCross - crossContent;
    // With 60 extra and 3 lines, stretch adds 20 to each line, space-between puts 30 between
    // lines, space-around uses 10 before and 20 between, and space-evenly uses 15 throughout.
    // Negative extra moves lines only for center and end, which then overflow at the start edge.
    float leading = 0, between = 0;
    if (wraps || count > 1) {
      switch (n->style.alignContent) {
        case YGAlignCenter:
          leading = extra / 2;
          break;
        case YGAlignFlexEnd:
        case YGAlignEnd:
          leading = extra;
          break;
        case YGAlignStretch:
          // Lines must grow before items are placed, because stretched items take their cross size
          // from line.cross.
          if (extra > 0 && count > 0)
            for (Line& line : lines) line.cross += extra / static_cast<float>(count);
          break;
        case YGAlignSpaceBetween:
          if (extra > 0 && count > 1) between = extra / static_cast<float>(count - 1);
          break;
        case YGAlignSpaceAround:
          if (extra > 0 && count > 0) between = extra / static_cast<float>(count), leading = between / 2;
          break;
        case YGAlignSpaceEvenly:
          if (extra > 0) between = leading = extra / static_cast<float>(count + 1);
          break;
        default:
          break;
      }
    }
    float pos = leading;
    for (Line& line : lines) {
      line.offset = pos;
      pos += line.cross + crossGap + between;
    }
  }

  const bool crossReversed = n->style.flexWrap == YGWrapWrapReverse;
  const Side mainLead = leadingSide(m), mainTrail = trailingSide(m);
  const Side crossLead = leadingSide(c), crossTrail = trailingSide(c);
  for (const Line& line : lines) {
    const size_t count = line.end - line.begin;
    float used = mainGap * static_cast<float>(count - 1);
    int autoMargins = 0;
    for (size_t i = line.begin; i < line.end; ++i) {
      used += items[i].target + items[i].margin.along(m);
      autoMargins += items[i].margin.autoSide[mainLead] + items[i].margin.autoSide[mainTrail];
    }
    const float free = innerMain - used;
    float leading = 0, between = 0, autoShare = 0;
    // Auto margins absorb the free space first, so justifyContent has no effect on a line that has
    // any. If the line overflows, they count as zero.
    if (autoMargins > 0) {
      autoShare = std::max(0.0f, free) / static_cast<float>(autoMargins);
    } else {
      // The leading space is counted in flow order. Flex-start and flex-end follow the flow, while
      // start and end name fixed edges and so swap when the axis is reversed: with 40 free, start
      // on a reversed axis needs a leading space of 40.
      switch (n->style.justifyContent) {
        case YGJustifyCenter:
          leading = free / 2;
          break;
        case YGJustifyFlexEnd:
          leading = free;
          break;
        case YGJustifyStart:
          leading = reversed ? free : 0;
          break;
        case YGJustifyEnd:
          leading = reversed ? 0 : free;
          break;
        case YGJustifySpaceBetween:
          if (free > 0 && count > 1) between = free / static_cast<float>(count - 1);
          break;
        case YGJustifySpaceAround:
          if (free > 0) between = free / static_cast<float>(count), leading = between / 2;
          break;
        case YGJustifySpaceEvenly:
          if (free > 0) between = leading = free / static_cast<float>(count + 1);
          break;
        default:
          break;
      }
    }
    float pos = leading;
    for (size_t i = line.begin; i < line.end; ++i) {
      Item& it = items[i];
      YGNode* child = it.node;
      // Margins in flow order: a reversed axis flows from its trailing side.
      const Side flowLead = reversed ? mainTrail : mainLead, flowTrail = reversed ? mainLead : mainTrail;
      float leadMargin = it.margin.v[flowLead] + (it.margin.autoSide[flowLead] ? autoShare : 0);
      float trailMargin = it.margin.v[flowTrail] + (it.margin.autoSide[flowTrail] ? autoShare : 0);
      pos += leadMargin;
      // A reversed axis mirrors the position from the far edge. In a size of 200 without padding,
      // an item of 50 at pos 10 lands at 140 instead of 10.
      const float mainPos = reversed ? size[m] - pb.v[mainTrail] - pos - it.target : pb.v[mainLead] + pos;
      pos += it.target + trailMargin + mainGap + between;

      // Cross axis within the line.
      const bool leadAuto = it.margin.autoSide[crossLead], trailAuto = it.margin.autoSide[crossTrail];
      const YGAlign align = alignOf(child, n);
      float cross = it.cross;
      // Stretching is redone against the final line size, which align-content may have enlarged
      // since the item was first sized.
      if (align == YGAlignStretch && !leadAuto && !trailAuto && isNaN(it.size[c])) {
        Edges cp, cb;
        const float crossPb = paddingAndBorder(child, resolveDirection(child, dir), inner[kRow], &cp, &cb).along(c);
        cross = clampAxis(child, c, line.cross - it.margin.along(c), inner[c], crossPb);
      }
      const float crossFree = line.cross - cross - it.margin.along(c);
      float offset = 0;
      // Auto margins on the cross axis override alignment. With 30 free, two of them offset the
      // item by 15, a leading one alone by 30, and a trailing one alone by 0.
      if (leadAuto || trailAuto)
        offset = leadAuto ? (trailAuto ? std::max(0.0f, crossFree) / 2 : std::max(0.0f, crossFree)) : 0;
      else if (align == YGAlignCenter)
        offset = crossFree / 2;
      else if (align == YGAlignFlexEnd)
        offset = crossFree;
      else if (align == YGAlignBaseline && m == kRow)
        offset = line.ascent - baselineOf(child) - it.margin.v[kTop];
      float outerPos = line.offset + offset;
      const float outer = cross + it.margin.along(c);
      // Wrap-reverse mirrors the whole margin box, so both the line order and the alignment within
      // a line flip. In a cross space of 100, an outer size of 30 at 0 moves to 70.
      if (crossReversed) outerPos = innerCross - outerPos - outer;
      const float crossPos = pb.v[crossLead] + outerPos + it.margin.v[crossLead];

      Request q;
      q.direction = resolveDirection(child, dir);
      q.owner[kRow] = inner[kRow];
      q.owner[kColumn] = inner[kColumn];
      q.available[m] = it.target;
      q.available[c] = cross;
      q.mode[kRow] = q.mode[kColumn] = YGMeasureModeExactly;
      // The layoutNode call records size and direction but no position. The position therefore
      // goes to placeChild separately, even when the size came from the cache.
      layoutNode(child, q, true, depth + 1);
      float pos2[2];
      pos2[m] = mainPos;
      pos2[c] = crossPos;
      placeChild(child, q.direction, pos2[kRow], pos2[kColumn], inner[kRow], inner[kColumn], it.margin);
    }
  }

  for (YGNode* child : absolutes) layoutAbsolute(n, child, dir, size, border, pb, m, reversed, depth);
  return {size[kRow], size[kColumn]};
}

// The minimum is applied after the maximum and wins a conflict: a maximum of 50 with a minimum of
// 80 gives 80. Padding and border are the last floor.
static float clampMain(const Item& it, float v) {
  if (isDefined(it.maxMain) && v > it.maxMain) v = it.maxMain;
  if (isDefined(it.minMain) && v < it.minMain) v = it.minMain;
  return std::max(v, it.pbMain);
}

// CSS 9.7: grow or shrink the items of one line to fill `available`.
void Layouter::resolveFlexibleLengths(Item* items, size_t count, float available, float gaps, int m) {
  float hypothetical = gaps;
  for (size_t i = 0; i < count; ++i) hypothetical += clampMain(items[i], items[i].basis) + items[i].margin.along(m);
  // The direction is chosen once from the clamped sizes, so a line either grows or shrinks, never
  // both.
  const bool growing = hypothetical < available;
  float initialFree = available - gaps;
  for (size_t i = 0; i < count; ++i) {
    Item& it = items[i];
    it.target = clampMain(it, it.basis);
    const float factor = growing ? flexGrowOf(it.node) : flexShrinkOf(it.node);
    // An item is settled at once if it cannot flex or if its limit already pushed it against the
    // line's direction. In a growing line, a basis of 100 with a maximum of 60 stays at 60.
    it.frozen = factor == 0 || (growing && it.basis > it.target) || (!growing && it.basis < it.target);
    initialFree -= it.margin.along(m) + (it.frozen ? it.target : it.basis);
  }
  if (isNaN(available)) return;
  // Each round shares the free space among open items, clamps them, and freezes those that broke a
  // limit, so the next round shares what is left. Every round freezes at least one item, and the
  // last permitted round freezes all.
  for (int round = 0; round < kMaxFlexRounds; ++round) {
    float free = available - gaps, factors = 0, scaled = 0;
    bool anyOpen = false;
    for (size_t i = 0; i < count; ++i) {
      const Item& it = items[i];
      free -= it.margin.along(m) + (it.frozen ? it.target : it.basis);
      if (it.frozen) continue;
      anyOpen = true;
      factors += growing ? flexGrowOf(it.node) : flexShrinkOf(it.node);
      scaled += flexShrinkOf(it.node) * (it.basis - it.pbMain);
    }
    if (!anyOpen) break;
    // Factors that sum to less than 1 claim only that part of the space: a lone item with grow 0.5
    // and 100 free takes 50.
    if (factors < 1 && std::fabs(initialFree * factors) < std::fabs(free)) free = initialFree * factors;
    float violation = 0;
    for (size_t i = 0; i < count; ++i) {
      Item& it = items[i];
      if (it.frozen) continue;
      // Growing splits 60 between factors 1 and 2 as 20 and 40. When shrinking, free is negative:
      // with equal factors and inner bases of 100 and 200, a shortage of 60 takes 20 and 40.
      float t = it.basis;
      if (growing && factors > 0) t += free * flexGrowOf(it.node) / factors;
      // Shrinking is weighted by the inner (content box) basis, as CSS says.
      else if (!growing && scaled > 0)
        t += free * flexShrinkOf(it.node) * (it.basis - it.pbMain) / scaled;
      const float clamped = clampMain(it, t);
      violation += clamped - t;
      it.target = clamped;
      it.cross = clamped - t;  // the item's own violation, until the cross size is computed
    }
    const bool last = round + 1 == kMaxFlexRounds;
    for (size_t i = 0; i < count; ++i) {
      Item& it = items[i];
      if (it.frozen) continue;
      // The sign of the total violation decides who freezes: items raised to a minimum if
      // positive, items cut to a maximum if negative. Two items with basis 0 sharing 100 get 50
      // each; if one is capped at 30, the total is -20, it freezes, and the other gets 70 next
      // round.
      if (last || violation == 0 || (violation > 0 && it.cross > 0) || (violation < 0 && it.cross < 0))
        it.frozen = true;
    }
  }
  for (size_t i = 0; i < count; ++i) items[i].cross = 0;
}

// Sizes and places one out-of-flow child. The parent's final border-box size must be known, and
// the resulting position is relative to that border box.
void Layouter::layoutAbsolute(YGNode* parent, YGNode* child, YGDirection dir, const float size[2], const Edges& border,
                              const Edges& pb, int m, bool reversed, int depth) {
  // The containing block is the parent's padding box.
  const float box[2] = {std::max(0.0f, size[kRow] - border.along(kRow)),
                        std::max(0.0f, size[kColumn] - border.along(kColumn))};
  const YGDirection childDir = resolveDirection(child, dir);
  const Edges margin = margins(child, childDir, box[kRow]);
  Edges cp, cb;
  const Edges cpb = paddingAndBorder(child, childDir, box[kRow], &cp, &cb);
  float inset[4];
  // The parity test picks the axis, so Side must give horizontal sides even values and vertical
  // sides odd ones.
  for (int s = 0; s < 4; ++s)
    inset[s] = resolve(edgeValue(child->style.position, Side(s), childDir), box[s % 2 == 0 ? kRow : kColumn]);
  float want[2];
  styleSize(child, box[kRow], box[kColumn], want);
  for (int a = 0; a < 2; ++a) {
    const float lead = inset[leadingSide(a)], trail = inset[trailingSide(a)];
    // Two opposite insets fix a size the style leaves open: in a box of 200, insets of 10 and 30
    // leave 160 without margins.
    if (isNaN(want[a]) && isDefined(lead) && isDefined(trail)) want[a] = box[a] - lead - trail - margin.along(a);
    if (isDefined(want[a])) want[a] = clampAxis(child, a, want[a], box[a], cpb.along(a));
  }
  float ratio = child->style.aspectRatio;
  if (isDefined(ratio) && ratio > 0) {
    if (isDefined(want[kRow]) && isNaN(want[kColumn]))
      want[kColumn] = want[kRow] / ratio;
    else if (isDefined(want[kColumn]) && isNaN(want[kRow]))
      want[kRow] = want[kColumn] * ratio;
  }
  Request q;
  q.direction = childDir;
  q.owner[kRow] = box[kRow];
  q.owner[kColumn] = box[kColumn];
  if (isNaN(want[kRow]) || isNaN(want[kColumn])) {
    for (int a = 0; a < 2; ++a) {
      if (isDefined(want[a])) {
        q.available[a] = want[a], q.mode[a] = YGMeasureModeExactly;
      } else {
        // A side still unknown is measured with what the insets and margins leave as its limit. In
        // a box of 200, one inset of 20 and margins of 10 leave 170.
        float room = box[a] - margin.along(a);
        if (isDefined(inset[leadingSide(a)])) room -= inset[leadingSide(a)];
        if (isDefined(inset[trailingSide(a)])) room -= inset[trailingSide(a)];
        q.available[a] = std::max(0.0f, room), q.mode[a] = YGMeasureModeAtMost;
      }
    }
    YGSize s = layoutNode(child, q, false, depth + 1);
    want[kRow] = s.width;
    want[kColumn] = s.height;
  }
  q.available[kRow] = want[kRow];
  q.available[kColumn] = want[kColumn];
  q.mode[kRow] = q.mode[kColumn] = YGMeasureModeExactly;
  layoutNode(child, q, true, depth + 1);

  float pos[2];
  for (int a = 0; a < 2; ++a) {
    const Side lead = leadingSide(a), trail = trailingSide(a);
    if (isDefined(inset[lead])) {
      // Insets count from the inner edge of the border, so border is added but padding is not. The
      // leading inset wins if both are set.
      pos[a] = border.v[lead] + inset[lead] + margin.v[lead];
    } else if (isDefined(inset[trail])) {
      pos[a] = size[a] - border.v[trail] - inset[trail] - margin.v[trail] - want[a];
    } else {
      // No inset: the parent's justify (main axis) or align (cross axis) places it.
      const float free = size[a] - pb.along(a) - want[a] - margin.along(a);
      // The share is the part of the free space placed before the child: 0 for start, 0.5 for
      // center, 1 for end. Reversal swaps the ends and leaves center alone. A child of 50 centered
      // in 200 without padding lands at 75. Values such as space-between act like flex-start.
      float share = 0;
      if (a == m) {
        YGJustify j = parent->style.justifyContent;
        if (j == YGJustifyCenter)
          share = 0.5f;
        else if (j == YGJustifyFlexEnd)
          share = 1;
        if (reversed) share = 1 - share;
      } else {
        YGAlign al = alignOf(child, parent);
        if (al == YGAlignCenter)
          share = 0.5f;
        else if (al == YGAlignFlexEnd)
          share = 1;
      }
      pos[a] = pb.v[lead] + margin.v[lead] + free * share;
    }
  }
  child->layout.left = pos[kRow];
  child->layout.top = pos[kColumn];
  std::copy(margin.v, margin.v + 4, child->layout.margin);
}

// Halves round up toward positive infinity. At scale 2 the grid step is 0.5, so 10.3 becomes
// floor(21.1) / 2 = 10.5.
static float roundToGrid(float v, float scale) { return std::floor(v * scale + 0.5f) / scale; }
static float orZero(float v) { return isDefined(v) ? v : 0; }

// Rounds every node to the pixel grid on absolute coordinates, so that
// adjacent boxes share edges, and marks the tree clean; without recursion.
static void finish(YGNode* root, float scale) {
  struct Visit {
    YGNode* node;
    // Doubles limit the error that builds up when offsets are summed down a deep tree.
    double x, y;  // the owner's unrounded absolute position
  };
  std::vector<Visit> pending{{root, 0, 0}};
  while (!pending.empty()) {
    Visit v = pending.back();
    pending.pop_back();
    YGNode* n = v.node;
    Layout& l = n->layout;
    const double x = v.x + orZero(l.left), y = v.y + orZero(l.top);
    if (scale > 0) {
      const float px = roundToGrid(float(v.x), scale), py = roundToGrid(float(v.y), scale);
      const float ax = roundToGrid(float(x), scale), ay = roundToGrid(float(y), scale);
      l.roundedLeft = ax - px;
      l.roundedTop = ay - py;
      // The width is the distance between rounded edges, not the rounded width. At scale 1, two
      // adjacent boxes 33.4 wide have edges at 0, 33 and 67, so they get widths 33 and 34 with no
      // gap or overlap.
      l.roundedWidth = roundToGrid(float(x + orZero(l.width)), scale) - ax;
      l.roundedHeight = roundToGrid(float(y + orZero(l.height)), scale) - ay;
    } else {
      l.roundedLeft = orZero(l.left);
      l.roundedTop = orZero(l.top);
      l.roundedWidth = orZero(l.width);
      l.roundedHeight = orZero(l.height);
    }
    n->dirty = false;
    for (YGNode* c : n->children) pending.push_back({c, x, y});
  }
}

// Entry point for a whole tree: it turns the owner's size into a request for the root, lays the
// tree out, positions the root and then rounds. The owner sizes may be undefined.
void calculateLayout(YGNode* root, float ownerWidth, float ownerHeight, YGDirection ownerDirection) {
  const YGDirection dir = resolveDirection(root, ownerDirection);
  const float owner[2] = {ownerWidth, ownerHeight};
  const Edges margin = margins(root, dir, ownerWidth);
  Edges padding, border;
  const Edges pb = paddingAndBorder(root, dir, ownerWidth, &padding, &border);
  float size[2];
  styleSize(root, ownerWidth, ownerHeight, size);
  Request q;
  q.direction = dir;
  // Each axis of the root uses its style size, else its maximum as an upper limit, else the
  // owner's space, else no limit. A root without size or maximum fills its owner: 400 less margins
  // of 20 gives an exact 380, whereas a maximum makes it fit its content.
  for (int a = 0; a < 2; ++a) {
    q.owner[a] = owner[a];
    const float hi = resolve(root->style.maxDimension[a], owner[a]);
    if (isDefined(size[a])) {
      q.available[a] = clampAxis(root, a, size[a], owner[a], pb.along(a)), q.mode[a] = YGMeasureModeExactly;
    } else if (isDefined(hi)) {
      q.available[a] = hi, q.mode[a] = YGMeasureModeAtMost;
    } else if (isDefined(owner[a])) {
      q.available[a] = clampAxis(root, a, std::max(0.0f, owner[a] - margin.along(a)), owner[a], pb.along(a));
      q.mode[a] = YGMeasureModeExactly;
    } else {
      q.available[a] = YGUndefined, q.mode[a] = YGMeasureModeUndefined;
    }
  }
  // A clean root asked the same question keeps all earlier results, including positions and
  // rounded values, because this returns before they are rewritten.
  if (!root->dirty && root->hasLayoutEntry && matches(root->layoutEntry, q)) return;
  Layouter().layoutNode(root, q, true, 0);
  const float left = resolve(edgeValue(root->style.position, kLeft, dir), ownerWidth);
  const float top = resolve(edgeValue(root->style.position, kTop, dir), ownerHeight);
  root->layout.left = margin.v[kLeft] + (isDefined(left) ? left : 0);
  root->layout.top = margin.v[kTop] + (isDefined(top) ? top : 0);
  std::copy(margin.v, margin.v + 4, root->layout.margin);
  // Rounding comes last because it reads the root's position and every node's unrounded layout.
  // Without a config the scale is 1, which means whole units.
  finish(root, root->config ? root->config->pointScaleFactor : 1.0f);
}

}  // namespace yoga
