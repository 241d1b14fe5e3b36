// CSS grid layout (CSS Grid Layout, sections 8 and 11-12) for nodes whose
// display is grid: line resolution with signed line numbers and spans, sparse
// auto-placement by rows or by columns, and the track sizing algorithm for
// fixed, percent, auto and fraction tracks (minmax pairs of them). Items are
// measured at their max-content size, which the engine takes as their
// min-content size too. Line numbers are clamped to kMaxLine so that far-off
// lines cannot make the grid huge.
#include "layouter.h"

#include <limits>

namespace yoga {
namespace {

constexpr int kMaxLine = 1000;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// One axis of one item: the start coordinate (0 is the explicit grid's first
// line) and span, or an automatic start with a span.
struct Placement {
  bool definite = false;
  int start = 0, span = 1;
};

struct GridItem {
  YGNode* node;
  Edges margin;
  Placement place[2];     // kRow: columns, kColumn: rows
  float contribution[2];  // outer max-content size along each axis
};

struct Track {
  YGGridTrackValue min, max;
  float base = 0, limit = 0;
  bool flexible() const { return max.type == YGGridTrackTypeFraction; }
  float flex() const { return flexible() ? std::max(0.0f, max.value) : 0; }
  bool autoMin() const { return min.type == YGGridTrackTypeAuto; }
  bool autoMax() const { return max.type == YGGridTrackTypeAuto; }
};

int clampLine(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kMaxLine, kMaxLine)); }

// CSS 8.3: resolves an axis' two lines against an explicit grid of `explicitCount` tracks.
Placement resolvePlacement(YGGridLine start, YGGridLine end, int explicitCount) {
  auto coordinate = [&](int32_t line) {
    return clampLine(line > 0 ? int64_t(line) - 1 : int64_t(explicitCount) + 1 + line);
  };
  auto span = [](int32_t v) { return std::clamp(v, 1, kMaxLine); };
  // Line 0 does not exist: it is automatic.
  if (start.kind == YGGridLineNumber && start.value == 0) start = kAutoLine;
  if (end.kind == YGGridLineNumber && end.value == 0) end = kAutoLine;
  Placement p;
  if (start.kind == YGGridLineNumber) {
    p.definite = true;
    p.start = coordinate(start.value);
    if (end.kind == YGGridLineNumber) {
      int e = coordinate(end.value);
      if (e == p.start) e = p.start + 1;
      if (e < p.start) std::swap(e, p.start);
      p.span = e - p.start;
    } else {
      p.span = end.kind == YGGridLineSpan ? span(end.value) : 1;
    }
  } else if (end.kind == YGGridLineNumber) {
    p.definite = true;
    p.span = start.kind == YGGridLineSpan ? span(start.value) : 1;
    p.start = coordinate(end.value) - p.span;
  } else {
    p.span = start.kind == YGGridLineSpan ? span(start.value) : end.kind == YGGridLineSpan ? span(end.value) : 1;
  }
  return p;
}

// The cells taken so far, indexed [advance][fill]: rows by columns when the
// flow is by rows; both grow as cells are taken.
class Occupancy {
 public:
  bool fits(int advance, int fill, int advanceSpan, int fillSpan) const {
    for (int a = advance; a < advance + advanceSpan && a < int(m_cells.size()); ++a) {
      const std::vector<bool>& line = m_cells[size_t(a)];
      for (int f = fill; f < fill + fillSpan && f < int(line.size()); ++f)
        if (line[size_t(f)]) return false;
    }
    return true;
  }
  void take(int advance, int fill, int advanceSpan, int fillSpan) {
    if (int(m_cells.size()) < advance + advanceSpan) m_cells.resize(size_t(advance + advanceSpan));
    for (int a = advance; a < advance + advanceSpan; ++a) {
      std::vector<bool>& line = m_cells[size_t(a)];
      if (int(line.size()) < fill + fillSpan) line.resize(size_t(fill + fillSpan));
      for (int f = fill; f < fill + fillSpan; ++f) line[size_t(f)] = true;
    }
  }

 private:
  std::vector<std::vector<bool>> m_cells;
};

// CSS 8.5, sparse. Coordinates come out shifted so that the implicit grid
// starts at 0; `origin` is where the explicit grid's first line then lies.
void autoPlace(std::vector<GridItem>& items, int fillAxis, const int explicitCount[2], int minimumCount[2],
               int origin[2]) {
  const int advanceAxis = 1 - fillAxis;
  for (int a = 0; a < 2; ++a) {
    int lowest = 0;
    for (const GridItem& it : items)
      if (it.place[a].definite) lowest = std::min(lowest, it.place[a].start);
    origin[a] = -lowest;
    for (GridItem& it : items)
      if (it.place[a].definite) it.place[a].start += origin[a];
  }
  Occupancy cells;
  for (const GridItem& it : items)
    if (it.place[0].definite && it.place[1].definite)
      cells.take(it.place[advanceAxis].start, it.place[fillAxis].start, it.place[advanceAxis].span,
                 it.place[fillAxis].span);
  // Items locked to a row (by rows) take the first free cells of it, past
  // those placed in it before.
  std::vector<int> lineCursor;
  for (GridItem& it : items) {
    Placement& adv = it.place[advanceAxis];
    Placement& fill = it.place[fillAxis];
    if (!adv.definite || fill.definite) continue;
    if (int(lineCursor.size()) <= adv.start) lineCursor.resize(size_t(adv.start) + 1, 0);
    int f = lineCursor[size_t(adv.start)];
    while (!cells.fits(adv.start, f, adv.span, fill.span)) ++f;
    fill.start = f, fill.definite = true;
    lineCursor[size_t(adv.start)] = f + fill.span;
    cells.take(adv.start, f, adv.span, fill.span);
  }
  // The fill axis' track count, then the rest with one cursor moving through the grid.
  int fillCount = std::max(explicitCount[fillAxis] + origin[fillAxis], minimumCount[fillAxis]);
  for (const GridItem& it : items) {
    const Placement& p = it.place[fillAxis];
    fillCount = std::max(fillCount, p.definite ? p.start + p.span : p.span);
  }
  int cursorAdvance = 0, cursorFill = 0;
  for (GridItem& it : items) {
    Placement& adv = it.place[advanceAxis];
    Placement& fill = it.place[fillAxis];
    if (adv.definite) continue;
    if (fill.definite) {
      if (fill.start < cursorFill) ++cursorAdvance;
      cursorFill = fill.start;
      while (!cells.fits(cursorAdvance, fill.start, adv.span, fill.span)) ++cursorAdvance;
    } else {
      for (;;) {
        while (cursorFill + fill.span <= fillCount && !cells.fits(cursorAdvance, cursorFill, adv.span, fill.span))
          ++cursorFill;
        if (cursorFill + fill.span <= fillCount) break;
        ++cursorAdvance, cursorFill = 0;
      }
      fill.start = cursorFill, fill.definite = true;
    }
    adv.start = cursorAdvance, adv.definite = true;
    cells.take(adv.start, fill.start, adv.span, fill.span);
  }
  minimumCount[fillAxis] = fillCount;
}

float sumBases(const std::vector<Track>& tracks, int begin, int end) {
  float s = 0;
  for (int t = begin; t < end; ++t) s += tracks[size_t(t)].base;
  return s;
}

bool crossesFlexible(const std::vector<Track>& tracks, const Placement& p) {
  for (int t = p.start; t < p.start + p.span; ++t)
    if (tracks[size_t(t)].flexible()) return true;
  return false;
}

// Shares `extra` equally among `chosen` tracks, none beyond its growth limit
// when `capped`; answers what could not be placed.
float distribute(std::vector<Track>& tracks, std::vector<int>& chosen, float extra, bool capped,
                 std::vector<float>& planned) {
  while (extra > 0.0001f && !chosen.empty()) {
    const float share = extra / float(chosen.size());
    std::vector<int> open;
    for (int t : chosen) {
      const Track& track = tracks[size_t(t)];
      float room = capped && std::isfinite(track.limit) ? track.limit - (track.base + planned[size_t(t)]) : kInfinity;
      const float give = std::min(share, std::max(0.0f, room));
      planned[size_t(t)] += give;
      extra -= give;
      if (give == share) open.push_back(t);
    }
    if (open.size() == chosen.size()) break;
    chosen.swap(open);
  }
  return extra;
}

// CSS 12.7.1: the size of one fraction, for the tracks [begin, end) filling `space`.
float findFractionSize(const std::vector<Track>& tracks, int begin, int end, float space) {
  std::vector<bool> inflexible(size_t(end - begin), false);
  for (;;) {
    float leftover = space, flex = 0;
    for (int t = begin; t < end; ++t) {
      const Track& track = tracks[size_t(t)];
      if (!track.flexible() || inflexible[size_t(t - begin)])
        leftover -= track.base;
      else
        flex += track.flex();
    }
    const float fraction = std::max(0.0f, leftover) / std::max(1.0f, flex);
    bool again = false;
    for (int t = begin; t < end; ++t) {
      const Track& track = tracks[size_t(t)];
      if (track.flexible() && !inflexible[size_t(t - begin)] && track.base > fraction * track.flex())
        inflexible[size_t(t - begin)] = true, again = true;
    }
    if (!again) return fraction;
  }
}

// CSS 12.3-12.7 for one axis. `space` is the content box size along it, NaN
// when indefinite. `floor` holds the virtual sizes that the tracks from
// `origin` on get at least, when their maximum is a fraction.
void sizeTracks(std::vector<Track>& tracks, const std::vector<GridItem>& items, int axis, float space, float gap,
                bool stretch, const float* floor, size_t floorCount, int origin) {
  const bool definite = isDefined(space);
  for (size_t i = 0; i < tracks.size(); ++i) {
    Track& t = tracks[i];
    // Percentages of an indefinite size, and fraction minimums, are automatic.
    if (t.min.type == YGGridTrackTypeFraction || (t.min.type == YGGridTrackTypePercent && !definite))
      t.min = {YGGridTrackTypeAuto, 0};
    if (t.max.type == YGGridTrackTypePercent && !definite) t.max = {YGGridTrackTypeAuto, 0};
    auto length = [&](YGGridTrackValue v) {
      return std::max(0.0f, v.type == YGGridTrackTypePoints ? v.value : v.value * space / 100.0f);
    };
    t.base = t.autoMin() ? 0 : length(t.min);
    t.limit = t.autoMax() || t.flexible() ? kInfinity : std::max(t.base, length(t.max));
    const int k = int(i) - origin;
    if (t.flexible() && t.autoMin() && k >= 0 && size_t(k) < floorCount) t.base = std::max(t.base, floor[k]);
  }

  // 12.5: intrinsic sizes, items of span 1 first, then wider spans in order;
  // items that cross a fraction track are left to the next step.
  std::vector<const GridItem*> spanning, flexItems;
  for (const GridItem& it : items) {
    const Placement& p = it.place[axis];
    if (crossesFlexible(tracks, p)) {
      flexItems.push_back(&it);
    } else if (p.span == 1) {
      Track& t = tracks[size_t(p.start)];
      if (t.autoMin()) t.base = std::max(t.base, it.contribution[axis]);
      if (t.autoMax())
        t.limit = std::isfinite(t.limit) ? std::max(t.limit, it.contribution[axis]) : it.contribution[axis];
    } else {
      spanning.push_back(&it);
    }
  }
  for (Track& t : tracks)
    if (std::isfinite(t.limit) && t.limit < t.base) t.limit = t.base;
  std::stable_sort(spanning.begin(), spanning.end(),
                   [axis](const GridItem* a, const GridItem* b) { return a->place[axis].span < b->place[axis].span; });
  // Distribution as CSS 12.5.1 has it: each group of equal spans plans its
  // increases, then applies the largest. A growth limit that an item touches
  // becomes finite (base plus increase) and stays free to grow.
  std::vector<float> planned(tracks.size(), 0.0f);
  std::vector<float> mine(tracks.size(), 0.0f);
  std::vector<char> touched(tracks.size()), growable(tracks.size(), 0);
  for (size_t g = 0; g < spanning.size();) {
    size_t groupEnd = g;
    while (groupEnd < spanning.size() && spanning[groupEnd]->place[axis].span == spanning[g]->place[axis].span)
      ++groupEnd;
    for (int pass = 0; pass < 2; ++pass) {  // base sizes, then growth limits
      std::fill(planned.begin(), planned.end(), 0.0f);
      std::fill(touched.begin(), touched.end(), 0);
      for (size_t i = g; i < groupEnd; ++i) {
        const Placement& p = spanning[i]->place[axis];
        float used = gap * float(p.span - 1);
        std::vector<int> chosen, intrinsicMax;
        for (int t = p.start; t < p.start + p.span; ++t) {
          const Track& track = tracks[size_t(t)];
          used += pass == 0 || !std::isfinite(track.limit) ? track.base : track.limit;
          if (pass == 0 ? track.autoMin() : track.autoMax()) chosen.push_back(t), touched[size_t(t)] = 1;
          if (track.autoMax()) intrinsicMax.push_back(t);
        }
        float extra = std::max(0.0f, spanning[i]->contribution[axis] - used);
        if (extra <= 0 || chosen.empty()) continue;
        // This item's increases, kept in `mine` only over its own tracks.
        for (int t = p.start; t < p.start + p.span; ++t) mine[size_t(t)] = 0;
        std::vector<int> all = chosen;
        if (pass == 0) {
          extra = distribute(tracks, chosen, extra, true, mine);
        } else {
          std::vector<int> open;
          for (int t : chosen)
            if (!std::isfinite(tracks[size_t(t)].limit) || growable[size_t(t)]) open.push_back(t);
          extra = distribute(tracks, open, extra, false, mine);
        }
        if (extra > 0) {
          std::vector<int>& rest = pass == 0 && !intrinsicMax.empty() ? intrinsicMax : all;
          distribute(tracks, rest, extra, false, mine);
        }
        for (int t = p.start; t < p.start + p.span; ++t)
          planned[size_t(t)] = std::max(planned[size_t(t)], mine[size_t(t)]);
      }
      for (size_t t = 0; t < tracks.size(); ++t) {
        if (!touched[t]) continue;
        Track& track = tracks[t];
        if (pass == 0) {
          track.base += planned[t];
          if (std::isfinite(track.limit) && track.limit < track.base) track.limit = track.base;
        } else if (!std::isfinite(track.limit)) {
          track.limit = track.base + planned[t];
          growable[t] = 1;
        } else {
          track.limit += planned[t];
        }
      }
    }
    g = groupEnd;
  }
  // Items crossing fraction tracks grow the automatic minimums of those
  // tracks, in proportion to their fractions; all of them together, each
  // track taking the largest increase that one of them plans.
  std::fill(planned.begin(), planned.end(), 0.0f);
  for (const GridItem* it : flexItems) {
    const Placement& p = it->place[axis];
    float extra = it->contribution[axis] - sumBases(tracks, p.start, p.start + p.span) - gap * float(p.span - 1);
    if (extra <= 0) continue;
    float flex = 0;
    int count = 0;
    for (int t = p.start; t < p.start + p.span; ++t)
      if (tracks[size_t(t)].flexible() && tracks[size_t(t)].autoMin()) flex += tracks[size_t(t)].flex(), ++count;
    if (count == 0) continue;
    for (int t = p.start; t < p.start + p.span; ++t) {
      const Track& track = tracks[size_t(t)];
      if (track.flexible() && track.autoMin())
        planned[size_t(t)] =
            std::max(planned[size_t(t)], flex >= 1 ? extra * track.flex() / flex : extra / float(count));
    }
  }
  for (size_t t = 0; t < tracks.size(); ++t) tracks[t].base += planned[t];
  for (Track& t : tracks)
    if (!std::isfinite(t.limit) || t.limit < t.base)
      t.limit = std::max(t.base, std::isfinite(t.limit) ? t.limit : t.base);

  const float gaps = tracks.empty() ? 0 : gap * float(tracks.size() - 1);
  // 12.6: maximise; an indefinite size is sized under a max-content constraint.
  if (!definite) {
    for (Track& t : tracks) t.base = t.limit;
  } else {
    float free = space - gaps - sumBases(tracks, 0, int(tracks.size()));
    std::vector<int> all;
    for (size_t t = 0; t < tracks.size(); ++t)
      if (!tracks[t].flexible()) all.push_back(int(t));
    std::fill(planned.begin(), planned.end(), 0.0f);
    if (free > 0) distribute(tracks, all, free, true, planned);
    for (size_t t = 0; t < tracks.size(); ++t) tracks[t].base += planned[t];
  }
  // 12.7: fraction tracks.
  bool anyFlexible = false;
  for (const Track& t : tracks) anyFlexible |= t.flexible();
  if (anyFlexible) {
    float fraction = 0;
    if (definite) {
      fraction = findFractionSize(tracks, 0, int(tracks.size()), space - gaps);
    } else {
      for (const Track& t : tracks)
        if (t.flexible()) fraction = std::max(fraction, t.flex() > 1 ? t.base / t.flex() : t.base);
      for (const GridItem* it : flexItems) {
        const Placement& p = it->place[axis];
        fraction = std::max(fraction, findFractionSize(tracks, p.start, p.start + p.span,
                                                       it->contribution[axis] - gap * float(p.span - 1)));
      }
    }
    for (Track& t : tracks)
      if (t.flexible()) t.base = std::max(t.base, fraction * t.flex());
  }
  // 12.8: automatic tracks share what is left when the content stretches.
  if (definite && stretch) {
    float free = space - gaps - sumBases(tracks, 0, int(tracks.size()));
    int autos = 0;
    for (const Track& t : tracks) autos += t.autoMax();
    if (free > 0 && autos > 0)
      for (Track& t : tracks)
        if (t.autoMax()) t.base += free / float(autos);
  }
}

// The tracks of one axis: implicit ones before the explicit grid, the
// template, then implicit ones after it. Implicit sizes repeat the auto list,
// backwards before the grid.
std::vector<Track> makeTracks(const Grid* grid, int axis, int origin, int count) {
  static const std::vector<YGGridTrack> none;
  const std::vector<YGGridTrack>& explicitList = grid ? grid->tracks[axis == kRow ? 0 : 1] : none;
  const std::vector<YGGridTrack>& implicitList = grid ? grid->tracks[axis == kRow ? 2 : 3] : none;
  std::vector<Track> tracks(static_cast<size_t>(count));
  const int explicitCount = int(explicitList.size());
  const int implicitCount = int(implicitList.size());
  for (int i = 0; i < count; ++i) {
    const int k = i - origin;
    YGGridTrack t{{YGGridTrackTypeAuto, 0}, {YGGridTrackTypeAuto, 0}};
    if (k >= 0 && k < explicitCount)
      t = explicitList[size_t(k)];
    else if (implicitCount > 0 && k >= explicitCount)
      t = implicitList[size_t((k - explicitCount) % implicitCount)];
    else if (implicitCount > 0)
      t = implicitList[size_t(((k % implicitCount) + implicitCount) % implicitCount)];
    tracks[size_t(i)].min = t.min;
    tracks[size_t(i)].max = t.max;
  }
  return tracks;
}

// Where the tracks start along an axis, given the content distribution; the
// line offsets are relative to the content box.
void placeTracks(const std::vector<Track>& tracks, float space, float gap, int distribution, std::vector<float>& starts,
                 float& spacing) {
  float total = tracks.empty() ? 0 : gap * float(tracks.size() - 1);
  for (const Track& t : tracks) total += t.base;
  const float free = isDefined(space) ? space - total : 0;
  float leading = 0;
  spacing = 0;
  const float count = float(tracks.size());
  switch (distribution) {
    case 1:
      leading = free / 2;
      break;  // center
    case 2:
      leading = free;
      break;  // end
    case 3:
      if (free > 0 && count > 1) spacing = free / (count - 1);
      break;  // space between
    case 4:
      if (free > 0 && count > 0) spacing = free / count, leading = spacing / 2;
      break;  // space around
    case 5:
      if (free > 0) spacing = leading = free / (count + 1);
      break;  // space evenly
    default:
      break;
  }
  starts.resize(tracks.size());
  float pos = leading;
  for (size_t i = 0; i < tracks.size(); ++i) {
    starts[i] = pos;
    pos += tracks[i].base + gap + spacing;
  }
}

int justifyDistribution(YGJustify j) {
  switch (j) {
    case YGJustifyCenter:
      return 1;
    case YGJustifyFlexEnd:
    case YGJustifyEnd:
      return 2;
    case YGJustifySpaceBetween:
      return 3;
    case YGJustifySpaceAround:
      return 4;
    case YGJustifySpaceEvenly:
      return 5;
    default:
      return 0;
  }
}

int alignDistribution(YGAlign a) {
  switch (a) {
    case YGAlignCenter:
      return 1;
    case YGAlignFlexEnd:
    case YGAlignEnd:
      return 2;
    case YGAlignSpaceBetween:
      return 3;
    case YGAlignSpaceAround:
      return 4;
    case YGAlignSpaceEvenly:
      return 5;
    default:
      return 0;
  }
}

// 0 start, 1 center, 2 end, 3 stretch.
int selfAlignment(const YGNode* child, const YGNode* grid, int axis) {
  if (axis == kRow) {
    YGJustify j = child->style.justifySelf == YGJustifyAuto ? grid->style.justifyItems : child->style.justifySelf;
    switch (j) {
      case YGJustifyCenter:
        return 1;
      case YGJustifyFlexEnd:
      case YGJustifyEnd:
        return 2;
      case YGJustifyStretch:
      case YGJustifyAuto:
        return 3;
      default:
        return 0;
    }
  }
  YGAlign a = child->style.alignSelf == YGAlignAuto ? grid->style.alignItems : child->style.alignSelf;
  switch (a) {
    case YGAlignCenter:
      return 1;
    case YGAlignFlexEnd:
    case YGAlignEnd:
      return 2;
    case YGAlignStretch:
    case YGAlignAuto:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

YGSize Layouter::computeGrid(YGNode* n, const Request& r, bool perform, int depth, const Edges& pb,
                             const Edges& border) {
  const YGDirection dir = r.direction;
  const float pbAxis[2] = {pb.along(kRow), pb.along(kColumn)};
  const Grid* grid = n->grid.get();
  float inner[2];
  for (int a = 0; a < 2; ++a) {
    inner[a] = r.mode[a] == YGMeasureModeUndefined ? YGUndefined : std::max(0.0f, r.available[a] - pbAxis[a]);
    const float hi = resolve(n->style.maxDimension[a], r.owner[a]);
    if (isDefined(hi) && isDefined(inner[a])) inner[a] = std::min(inner[a], std::max(0.0f, hi - pbAxis[a]));
  }
  auto gapFor = [&](int axis) {
    YGValue v = n->style.gap[axis == kRow ? YGGutterColumn : YGGutterRow];
    if (v.unit == YGUnitUndefined) v = n->style.gap[YGGutterAll];
    return nonNegative(resolve(v, inner[axis]));
  };
  const float gap[2] = {gapFor(kRow), gapFor(kColumn)};

  std::vector<GridItem> items;
  std::vector<YGNode*> absolutes;
  items.reserve(n->children.size());
  const int explicitCount[2] = {grid ? int(grid->tracks[0].size()) : 0, grid ? int(grid->tracks[1].size()) : 0};
  sortChildren(n, perform, absolutes, [&](YGNode* child) {
    GridItem it{};
    it.node = child;
    const YGGridLine* lines = child->grid ? child->grid->lines : nullptr;
    for (int a = 0; a < 2; ++a)
      it.place[a] = lines ? resolvePlacement(lines[a * 2], lines[a * 2 + 1], explicitCount[a]) : Placement{};
    items.push_back(it);
  });

  int count[2] = {0, 0}, origin[2] = {0, 0};
  const size_t virtualRows = grid && grid->hasVirtualSizes ? grid->virtualRowCount : 0;
  const size_t virtualColumns = grid && grid->hasVirtualSizes ? grid->virtualSizes.size() - virtualRows : 0;
  const int fillAxis = n->style.gridAutoFlow == YGGridAutoFlowColumn ? kColumn : kRow;
  {
    int minimum[2] = {0, 0};
    autoPlace(items, fillAxis, explicitCount, minimum, origin);
    const size_t listed[2] = {virtualColumns, virtualRows};
    for (int a = 0; a < 2; ++a) {
      count[a] = std::max({minimum[a], explicitCount[a] + origin[a], origin[a] + int(listed[a])});
      for (const GridItem& it : items) count[a] = std::max(count[a], it.place[a].start + it.place[a].span);
    }
  }

  // Columns first, from the items' max-content widths; then rows, from their
  // heights at the widths of their areas.
  std::vector<Track> tracks[2];
  const bool stretchContent[2] = {n->style.justifyContent == YGJustifyStretch, n->style.alignContent == YGAlignStretch};
  const float* floors[2] = {grid && virtualColumns ? grid->virtualSizes.data() + virtualRows : nullptr,
                            grid && virtualRows ? grid->virtualSizes.data() : nullptr};
  const size_t floorCount[2] = {virtualColumns, virtualRows};
  std::vector<float> starts[2];
  float spacing[2] = {0, 0};
  auto areaSize = [&](const GridItem& it, int a) {
    const Placement& p = it.place[a];
    const int last = p.start + p.span - 1;
    return starts[a][size_t(last)] + tracks[a][size_t(last)].base - starts[a][size_t(p.start)];
  };
  for (int a = 0; a < 2; ++a) {
    tracks[a] = makeTracks(grid, a, origin[a], count[a]);
    for (GridItem& it : items) {
      YGNode* child = it.node;
      const YGDirection childDir = resolveDirection(child, dir);
      float ownerW = a == kRow ? YGUndefined : areaSize(it, kRow);
      it.margin = margins(child, childDir, ownerW);
      float size[2];
      styleSize(child, ownerW, YGUndefined, size);
      Edges cp, cb;
      const Edges cpb = paddingAndBorder(child, childDir, ownerW, &cp, &cb);
      Request q;
      q.direction = childDir;
      q.owner[kRow] = ownerW;
      q.owner[kColumn] = YGUndefined;
      for (int b = 0; b < 2; ++b) {
        if (isDefined(size[b])) {
          q.available[b] = clampAxis(child, b, size[b], q.owner[b], cpb.along(b)), q.mode[b] = YGMeasureModeExactly;
        } else if (b == kRow && a == kColumn) {
          // Rows are sized with the item at its final width.
          const float room = std::max(0.0f, ownerW - it.margin.along(kRow));
          const bool stretches =
              selfAlignment(child, n, kRow) == 3 && !it.margin.autoSide[kLeft] && !it.margin.autoSide[kRight];
          q.available[b] = stretches ? clampAxis(child, kRow, room, ownerW, cpb.along(kRow)) : room;
          q.mode[b] = stretches ? YGMeasureModeExactly : YGMeasureModeAtMost;
        } else {
          q.available[b] = YGUndefined, q.mode[b] = YGMeasureModeUndefined;
        }
      }
      const YGSize s = layoutNode(child, q, false, depth + 1);
      it.contribution[a] = (a == kRow ? s.width : s.height) + it.margin.along(a);
    }
    sizeTracks(tracks[a], items, a, inner[a], gap[a], stretchContent[a], floors[a], floorCount[a], origin[a]);
    placeTracks(tracks[a], inner[a], gap[a],
                a == kRow ? justifyDistribution(n->style.justifyContent) : alignDistribution(n->style.alignContent),
                starts[a], spacing[a]);
  }

  float size[2];
  for (int a = 0; a < 2; ++a) {
    float content = tracks[a].empty() ? 0 : gap[a] * float(tracks[a].size() - 1);
    for (const Track& t : tracks[a]) content += t.base;
    if (r.mode[a] == YGMeasureModeExactly) {
      size[a] = r.available[a];
    } else {
      size[a] = clampAxis(n, a, content + pbAxis[a], r.owner[a], pbAxis[a]);
      if (r.mode[a] == YGMeasureModeAtMost && size[a] > r.available[a]) size[a] = std::max(r.available[a], pbAxis[a]);
    }
  }
  if (!perform) return {size[kRow], size[kColumn]};

  // The tracks were placed in an indefinite space where the size came from
  // them; place them again in the final content box.
  for (int a = 0; a < 2; ++a)
    if (isNaN(inner[a]))
      placeTracks(tracks[a], size[a] - pbAxis[a], gap[a],
                  a == kRow ? justifyDistribution(n->style.justifyContent) : alignDistribution(n->style.alignContent),
                  starts[a], spacing[a]);
  const bool rtl = dir == YGDirectionRTL;
  Grid& out = *(n->grid ? n->grid : (n->grid = std::make_unique<Grid>()));
  for (int a = 0; a < 2; ++a) {
    std::vector<float>& lines = out.lineOffsets[a];
    lines.resize(tracks[a].size() + 1);
    // A right-to-left grid's columns run from its right edge.
    const bool mirrored = a == kRow && rtl;
    const float lead = mirrored ? size[kRow] - pb.v[kRight] : pb.v[leadingSide(a)];
    const float sign = mirrored ? -1.0f : 1.0f;
    for (size_t i = 0; i < tracks[a].size(); ++i) lines[i] = lead + sign * starts[a][i];
    lines[tracks[a].size()] = tracks[a].empty() ? lead : lines[tracks[a].size() - 1] + sign * tracks[a].back().base;
    out.gap[a] = gap[a] + spacing[a];
  }

  for (GridItem& it : items) {
    YGNode* child = it.node;
    const YGDirection childDir = resolveDirection(child, dir);
    const float area[2] = {areaSize(it, kRow), areaSize(it, kColumn)};
    it.margin = margins(child, childDir, area[kRow]);
    Edges cp, cb;
    const Edges cpb = paddingAndBorder(child, childDir, area[kRow], &cp, &cb);
    float want[2];
    styleSize(child, area[kRow], area[kColumn], want);
    int align[2];
    for (int a = 0; a < 2; ++a) {
      align[a] = selfAlignment(child, n, a);
      const bool autoMargin = it.margin.autoSide[leadingSide(a)] || it.margin.autoSide[trailingSide(a)];
      if (isDefined(want[a]))
        want[a] = clampAxis(child, a, want[a], area[a], cpb.along(a));
      else if (align[a] == 3 && !autoMargin)
        want[a] = clampAxis(child, a, std::max(0.0f, area[a] - it.margin.along(a)), area[a], cpb.along(a));
    }
    const float ratio = child->style.aspectRatio;
    if (isDefined(ratio) && ratio > 0 && isNaN(child->style.dimension[kColumn].value) && isDefined(want[kRow]) &&
        resolve(child->style.dimension[kRow], area[kRow]) == want[kRow])
      want[kColumn] = want[kRow] / ratio;
    Request q;
    q.direction = childDir;
    q.owner[kRow] = area[kRow];
    q.owner[kColumn] = area[kColumn];
    if (isNaN(want[kRow]) || isNaN(want[kColumn])) {
      for (int a = 0; a < 2; ++a) {
        q.available[a] = isDefined(want[a]) ? want[a] : std::max(0.0f, area[a] - it.margin.along(a));
        q.mode[a] = isDefined(want[a]) ? YGMeasureModeExactly : YGMeasureModeAtMost;
      }
      const YGSize s = layoutNode(child, q, false, depth + 1);
      want[kRow] = s.width, want[kColumn] = s.height;
    }
    q.available[kRow] = want[kRow], q.available[kColumn] = want[kColumn];
    q.mode[kRow] = q.mode[kColumn] = YGMeasureModeExactly;
    layoutNode(child, q, true, depth + 1);

    float pos[2];
    for (int a = 0; a < 2; ++a) {
      const Side lead = leadingSide(a), trail = trailingSide(a);
      const bool mirrored = a == kRow && rtl;
      const float free = area[a] - want[a] - it.margin.along(a);
      // The offset from the area's physical leading edge.
      float offset = 0;
      if (it.margin.autoSide[lead] || it.margin.autoSide[trail]) {
        const float room = std::max(0.0f, free);
        offset = it.margin.autoSide[lead] ? (it.margin.autoSide[trail] ? room / 2 : room) : 0;
      } else if (align[a] == 1) {
        offset = free / 2;
      } else if (align[a] == 2) {
        offset = mirrored ? 0 : free;
      } else {
        offset = mirrored ? free : 0;
      }
      const float start = starts[a][size_t(it.place[a].start)];
      const float areaLead = mirrored ? size[kRow] - pb.v[kRight] - start - area[a] : pb.v[lead] + start;
      pos[a] = areaLead + offset + it.margin.v[lead];
    }
    placeChild(child, childDir, pos[kRow], pos[kColumn], area[kRow], area[kColumn], it.margin);
  }
  for (YGNode* child : absolutes) layoutAbsolute(n, child, dir, size, border, pb, kRow, rtl, depth);
  return {size[kRow], size[kColumn]};
}

}  // namespace yoga
