// Virtualised scroll content: the anchor's shift, the window's scroll
// position, the items wanted in it, recycling of the others, the anchor's
// choice and the realization and placement of the wanted items.
#include "rive/layout/scroll_virtualizer.hpp"

#include <algorithm>
#include <cmath>

namespace rive {
namespace {
// C++ gives the remainder the sign of k, so a negative k is lifted by n: wrapped(-1, 5) is 4 and
// wrapped(7, 5) is 2. n must not be 0.
int wrapped(int k, int n) {
  const int r = k % n;
  return r < 0 ? r + n : r;
}
}  // namespace

// Tells how far the line of the anchored item has moved since realizeVisibleItems recorded it.
// With a recorded line start of 200 and a present one of 260 the result is 60. Without an anchor,
// or when its item can't be found again, the result is 0.
float ScrollVirtualizer::anchorShift(const std::vector<VirtualizedList*>& children) const {
  const ScrollAnchor& a = m_anchor;
  const ScrollItemModel& m = m_model;
  if (a.index < 0 || m.lineCount() == 0) return 0;
  int item = -1;
  if (a.instance != nullptr) {
    const size_t n = std::min(m.childCount(), children.size());
    std::vector<int> realized;
    for (size_t i = 0; i < n && item < 0; ++i) {
      VirtualizedList* list = children[i];
      if (list == nullptr) continue;
      const int first = m.childFirst(i);
      const int end = i + 1 < m.childCount() ? m.childFirst(i + 1) : m.count();
      // The old index is tried first; the realized items are searched only when another instance
      // sits there, as after an insertion before the anchor.
      if (a.index >= first && a.index < end && list->itemInstance(a.index - first) == a.instance) {
        item = a.index;
        break;
      }
      realized.clear();
      list->realizedIndices(realized);
      for (int l : realized)
        if (list->itemInstance(l) == a.instance) {
          item = first + l;
          break;
        }
    }
    if (item < 0 || item >= m.count()) return 0;
  } else {
    // Without an instance only the index identifies the item, and it is accepted only while the
    // item count is unchanged.
    if (m.count() != a.count) return 0;
    item = a.index;
  }
  const int line = m.lineOf(item);
  // A grid row needs both its edges: row r reads entries r and r + 1.
  if (m.isGrid() && static_cast<size_t>(wrapped(line, m.lineCount())) + 1 >= m.rowEdges().size()) return 0;
  return m.lineStart(line) - a.lineStart;
}

void ScrollVirtualizer::realizeVisible(const std::vector<VirtualizedList*>& children, const ScrollWindow& w) {
  ScrollAnchor& a = m_anchor;
  a.cross = w.cross;
  a.crossAdjusted = w.crossAdjusted;
  a.columnViewport = w.columnViewport;
  a.twoAxis = w.twoAxis;
  const float X = w.extent;
  // Written as a negation so that a NaN extent also returns; the anchor then keeps its previous
  // position.
  if (!(X > 0)) return;
  a.vertical = w.vertical;
  a.viewport = w.viewport;
  a.infinite = w.infinite;
  const float m = w.mainOffset;
  float q;
  if (m <= 0) {
    q = -m;
    // Whole extents are dropped: with X = 100 and m = -250, q goes from 250 to 50.
    if (q >= X) q -= std::floor(q / X) * X;
  } else {
    // A positive offset wraps when infinite: X = 100 and m = 30 give 70. Otherwise the position
    // becomes -30, before the content's start.
    q = w.infinite ? (std::floor(m / X) + 1) * X - m : -m;
  }
  a.position = q;
  realizeVisibleItems(children, w.buffer);
}

// Gives the item's column as the window counts it. With 5 columns and a window starting at column
// 3, column 1 becomes 6, the first unrolled column from 3 on that shows it.
int ScrollVirtualizer::columnOf(int item, int line, bool wrapColumns, const ScrollRange& columns) const {
  const int column = item - m_model.lineFirstItem(line);
  if (!wrapColumns) return column;
  return wrapped(column - columns.first, m_model.columns()) + columns.first;
}

// The order matters: the wanted items are settled before recycling, which must spare their
// instances, and the anchor's instance is read only after realization, when it can exist. A child
// count that differs from the model's returns at once, since the model's child indices would not
// fit the lists.
void ScrollVirtualizer::realizeVisibleItems(const std::vector<VirtualizedList*>& children, int virtualizeBuffer) {
  const ScrollItemModel& m = m_model;
  ScrollAnchor& a = m_anchor;
  if (m.childCount() != children.size()) return;
  const int buffer = std::min(m.count(), virtualizeBuffer);
  const ScrollRange R = m.visibleLines(a.position, a.viewport, a.infinite, buffer);
  const bool gridColumns = a.twoAxis && m.isGrid();
  const bool wrapColumns = gridColumns && a.infinite;
  const int columns = std::max(1, m.columns());
  const float Q = m.gridPeriod();
  if (wrapColumns && Q > 0) {
    // Both offsets lose the same whole periods, so their difference stays: with Q = 300, a
    // crossAdjusted of 750 becomes 150, and -50 becomes 250.
    const float periods = std::floor(a.crossAdjusted / Q) * Q;
    a.cross -= periods;
    a.crossAdjusted -= periods;
  }
  const ScrollRange W = gridColumns ? m.visibleColumns(a.crossAdjusted, a.columnViewport, buffer, wrapColumns)
                                    : ScrollRange{0, -1, 0, -1};
  for (VirtualizedList* list : children)
    if (list != nullptr) list->beginVisibility();

  // The items of the window's lines (and columns), ascending.
  m_wanted.clear();
  if (m.lineCount() > 0)
    for (int k = R.first; k <= R.last; ++k)
      for (int g = m.lineFirstItem(k); g <= m.lineLastItem(k); ++g) {
        const int c = columnOf(g, k, wrapColumns, W);
        if (!gridColumns || (c >= W.first && c <= W.last)) m_wanted.push_back(g);
      }
  // The binary search below needs sorted input, and sorting also brings together repeats of an
  // item reached through several lines.
  std::sort(m_wanted.begin(), m_wanted.end());
  m_wanted.erase(std::unique(m_wanted.begin(), m_wanted.end()), m_wanted.end());
  auto wanted = [&](int g) { return std::binary_search(m_wanted.begin(), m_wanted.end(), g); };

  // Every realized item outside the window goes, unless its instance also
  // shows a wanted item; an instance is recycled once.
  m_recycled.clear();
  for (size_t i = 0; i < children.size(); ++i) {
    VirtualizedList* list = children[i];
    if (list == nullptr) continue;
    const int first = m.childFirst(i);
    const int end = i + 1 < children.size() ? m.childFirst(i + 1) : m.count();
    m_realized.clear();
    list->realizedIndices(m_realized);
    m_kept.clear();
    // Kept instances are gathered before anything is recycled. An index past the child's end is
    // never kept, because first + l would then name an item of the next child.
    for (int l : m_realized)
      if (first + l < end && wanted(first + l)) m_kept.push_back(list->itemInstance(l));
    for (int l : m_realized) {
      const void* instance = list->itemInstance(l);
      if (std::find(m_kept.begin(), m_kept.end(), instance) != m_kept.end() ||
          std::find(m_recycled.begin(), m_recycled.end(), instance) != m_recycled.end())
        continue;
      m_recycled.push_back(instance);
      list->recycleItem(l);
    }
  }

  // The anchor: the first visible item of the first visible line.
  a.index = -1;
  // An infinite window gets no anchor, so anchorShift answers 0 for it.
  if (!a.infinite && R.first <= R.last && m.lineCount() > 0) {
    for (int L = R.firstVisible; L <= R.lastVisible && a.index < 0; ++L) {
      if (m.isGrid() && static_cast<size_t>(wrapped(L, m.lineCount())) + 1 >= m.rowEdges().size()) break;
      const int first = m.lineFirstItem(L), last = m.lineLastItem(L);
      if (!gridColumns) {
        if (first <= last) a.index = first;
      } else {
        for (int c = W.firstVisible; c <= W.lastVisible; ++c) {
          const int candidate = first + (wrapColumns ? wrapped(c, columns) : c);
          // A short last row may lack the visible columns: with items 9 to 10, column 2 would be
          // item 11, so the search moves on.
          if (candidate <= last) {
            a.index = candidate;
            break;
          }
        }
      }
      if (a.index >= 0) {
        a.lineStart = m.lineStart(L);
        a.count = m.count();
      }
    }
  }

  // Realize and place the window's items.
  m_finish.clear();
  if (m.lineCount() > 0)
    for (int k = R.first; k <= R.last; ++k) {
      const bool inLine = k >= R.firstVisible && k <= R.lastVisible;
      const float M = m.lineStart(k) - a.position;
      const int first = m.lineFirstItem(k), last = m.lineLastItem(k);
      const int cFrom = wrapColumns ? W.first : 0, cTo = wrapColumns ? W.last : last - first;
      for (int c = cFrom; c <= cTo; ++c) {
        const int column = wrapColumns ? wrapped(c, columns) : c;
        const int g = first + column;
        // Skips rather than stops, because a later unrolled column can wrap back to an item the
        // line has.
        if (g > last) continue;
        // The column as the window counts it (unrolled when columns wrap).
        const int windowColumn = wrapColumns ? c : column;
        if (gridColumns && !wrapColumns && (column < W.first || column > W.last)) continue;
        const size_t child = static_cast<size_t>(m.childOf(g));
        VirtualizedList* list = child < children.size() ? children[child] : nullptr;
        if (list == nullptr) continue;
        const int l = g - m.childFirst(child);
        const bool visible =
            inLine && (!gridColumns || (windowColumn >= W.firstVisible && windowColumn <= W.lastVisible));
        list->itemVisible(l, visible);
        if (list->itemInstance(l) == nullptr) {
          list->realizeItem(l);
          if (std::find(m_finish.begin(), m_finish.end(), list) == m_finish.end()) m_finish.push_back(list);
        }
        // The first pass after leaving a grid still visits this branch, to replace the old cells
        // with -1, -1.
        if (m.isGrid() || m.isGrid() != a.previousGrid) {
          if (m.isGrid())
            list->itemGridCell(l, column, wrapped(k, m.lineCount()));
          else
            list->itemGridCell(l, -1, -1);
        }
        if (list->itemInstance(l) == nullptr || !list->placesItems()) continue;
        const Vec2D own = list->itemLayoutPosition(l);
        float cross = (m.crossFromArtboards() ? (a.vertical ? own.x : own.y) : m.itemCrossOffset(g)) - a.cross;
        // An unrolled column shows its item a whole number of periods on.
        if (wrapColumns) cross += m.columnStart(c) - m.columnStart(column);
        const float main = m.itemMainOffset(g) + M;
        list->itemPosition(l, a.vertical ? Vec2D(cross, main) : Vec2D(main, cross));
      }
    }

  // Read here because the anchor's item may have been realized only in the loop above.
  a.instance = nullptr;
  if (a.index >= 0) {
    const size_t child = static_cast<size_t>(m.childOf(a.index));
    if (child < children.size() && children[child] != nullptr)
      a.instance = children[child]->itemInstance(a.index - m.childFirst(child));
  }
  a.previousGrid = m.isGrid();
  for (VirtualizedList* list : m_finish) list->finishItems();
}
}  // namespace rive
