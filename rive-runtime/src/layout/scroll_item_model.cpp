// The item model of virtualised scrolling: lines built from measured items,
// their positions, and binary searches for the lines and columns in view.
#include "rive/layout/scroll_item_model.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rive {
namespace {
// Turns a stream of measured items into lines and answers which lines and columns a viewport
// covers. A reset picks the mode: a plain list with one item per line, a wrapping flex flow, or a
// grid. Items then go in through addItem, and finish must run before the queries, because it
// closes the last line and builds the arrays they search. Lines and columns are addressed by
// indices that may run past either end; when scrolling wraps, such an index means the same line in
// another repetition.
constexpr float kNegativeInfinity = -std::numeric_limits<float>::infinity();

// k modulo n, never negative.
int wrapIndex(int k, int n) { return ((k % n) + n) % n; }
}  // namespace

// Returns to plain list mode. The vectors are cleared, not freed, so their storage is reused by
// the next build. resetFlex and resetGrid set their mode flags after calling this, since it clears
// them.
void ScrollItemModel::reset(float gap) {
  m_gap = gap;
  m_count = m_lineCount = 0;
  m_cursor = 0;
  m_maxEnd = kNegativeInfinity;
  m_lineOpen = m_flowing = m_justifyAtFinish = m_grid = false;
  m_crossFromArtboards = true;
  m_lineCross = 0;
  for (auto* v : {&m_mainSize, &m_crossSize, &m_crossOffset, &m_mainOffset, &m_lineStart, &m_lineSize, &m_lineEnd,
                  &m_lineStartMin, &m_lineCrossExtent, &m_measuredLineSizes})
    v->clear();
  m_lineFirst.clear();
  m_childFirst.clear();
}

void ScrollItemModel::resetFlex(float gap, float crossGap, float crossStart, float crossAvailable, uint8_t lineJustify,
                                uint8_t itemAlign, bool hug) {
  reset(gap);
  m_crossGap = crossGap;
  m_crossStart = crossStart;
  m_crossAvailable = crossAvailable;
  m_lineJustify = lineJustify;
  m_itemAlign = itemAlign;
  m_justifyAtFinish = hug;
  m_flowing = true;
}

void ScrollItemModel::resetGrid(float gap, int columns, uint8_t itemAlign, float columnGap, int minLines) {
  m_columnGap = columnGap;
  reset(gap);
  m_minLines = minLines;
  m_flowing = m_grid = true;
  // At least one column keeps the modulo in wrapIndex defined.
  m_columns = std::max(1, columns);
  m_columnSizes.assign(static_cast<size_t>(m_columns), 0.0f);
  // Edges are dropped here, so they have to be supplied after the reset: closeLine reads the
  // column edges and layoutGrid the row edges.
  m_columnEdges.clear();
  m_rowEdges.clear();
  m_itemAlign = itemAlign;
}

void ScrollItemModel::openLine(float start, float size) {
  m_lineStart.push_back(start);
  m_lineSize.push_back(size);
  m_lineFirst.push_back(m_count);
  m_lineEnd.push_back(0);
  if (m_flowing) m_lineCrossExtent.push_back(0);
  m_lineCount++;
}

void ScrollItemModel::addItem(float main, float cross) {
  if (!m_flowing) {
    openLine(m_cursor, main);
    // The end is a running maximum, so m_lineEnd never decreases even if a negative gap makes
    // lines overlap; the binary search in visibleLines relies on that. Items of 50 and 30 with a
    // gap of 10 start at 0 and 60 and end at 50 and 90.
    m_maxEnd = std::max(main + m_cursor, m_maxEnd);
    m_lineEnd.back() = m_maxEnd;
    m_mainSize.push_back(main);
    m_crossSize.push_back(cross);
    m_crossOffset.push_back(0);
    m_mainOffset.push_back(0);
    m_count++;
    m_cursor += main + m_gap;
    return;
  }
  if (m_lineOpen) {
    // With 100 available and a gap of 10, items of 40, 40 and 30 break before the third: 90 + 10 +
    // 30 exceeds 100. The first item of a line is not tested, so an oversized item gets a line to
    // itself.
    const bool full =
        m_grid ? m_count - m_lineFirst.back() >= m_columns : m_crossGap + m_lineCross + cross > m_crossAvailable;
    if (full) closeLine();
  }
  if (!m_lineOpen) {
    openLine(m_cursor, 0);
    m_lineOpen = true;
    m_lineCross = cross;
  } else {
    m_lineCross = cross + m_crossGap + m_lineCross;
  }
  m_lineSize.back() = std::max(main, m_lineSize.back());
  m_mainSize.push_back(main);
  m_crossSize.push_back(cross);
  m_crossOffset.push_back(0);
  m_mainOffset.push_back(0);
  m_count++;
}

void ScrollItemModel::closeLine() {
  const int line = m_lineCount - 1;
  const size_t L = static_cast<size_t>(line);
  const int first = m_lineFirst[L];
  if (m_grid) {
    for (int i = first; i < m_count; ++i) {
      const size_t k = static_cast<size_t>(i - first);
      // The widest item per column is recorded, but offsets come from the supplied column edges.
      // Where an edge is not there, the offset is 0.
      if (k < m_columnSizes.size()) m_columnSizes[k] = std::max(m_columnSizes[k], m_crossSize[static_cast<size_t>(i)]);
      m_crossOffset[static_cast<size_t>(i)] = k < m_columnEdges.size() ? m_columnEdges[k] : 0.0f;
    }
  } else {
    m_lineCrossExtent[L] = m_lineCross;
    const float align = m_itemAlign == 0 ? 0.0f : m_itemAlign == 1 ? 0.5f : 1.0f;
    // Aligns items within the line's thickness: an item of 40 in a line of 60 moves by 10 when
    // centred.
    for (int i = first; i < m_count; ++i)
      m_mainOffset[static_cast<size_t>(i)] = (m_lineSize[L] - m_mainSize[static_cast<size_t>(i)]) * align;
    // When hugging, the width to justify in is the widest line, which is not known until finish.
    if (!m_justifyAtFinish) justifyLine(line, m_crossAvailable);
    m_maxEnd = std::max(m_lineSize[L] + m_lineStart[L], m_maxEnd);
    m_lineEnd[L] = m_maxEnd;
    m_cursor = m_lineSize[L] + m_lineStart[L] + m_gap;
  }
  m_lineOpen = false;
}

// The last line has no successor until finish appends the closing entry, so the item count stands
// in for it.
int ScrollItemModel::lineEndIndex(int line) const {
  return static_cast<size_t>(line + 1) < m_lineFirst.size() ? m_lineFirst[static_cast<size_t>(line) + 1] : m_count;
}

// Two items of 30 with a gap of 10 in a space of 100 leave 30 free: centring starts at 15, end
// alignment at 30, and spreading puts the second item at 70. Free space may be negative for centre
// and end, which moves the line out before its start; spreading clamps it to 0.
void ScrollItemModel::justifyLine(int line, float space) {
  const int first = m_lineFirst[static_cast<size_t>(line)], end = lineEndIndex(line);
  const int items = end - first;
  const float free = space - m_lineCrossExtent[static_cast<size_t>(line)];
  float start = 0, grow = 0;
  if (m_lineJustify == 1)
    start = free * 0.5f;
  else if (m_lineJustify == 2)
    start = free;
  else if (m_lineJustify == 3 && items > 1)
    grow = std::max(0.0f, free) / static_cast<float>(items - 1);
  start += m_crossStart;
  for (int i = first; i < end; ++i) {
    m_crossOffset[static_cast<size_t>(i)] = start;
    start += m_crossGap + grow + m_crossSize[static_cast<size_t>(i)];
  }
}

void ScrollItemModel::layoutGrid() {
  while (m_lineCount < m_minLines) openLine(0, 0);
  // The measured sizes are copied first because the loop overwrites m_lineSize with the final row
  // sizes.
  m_measuredLineSizes = m_lineSize;
  m_cursor = 0;
  m_maxEnd = kNegativeInfinity;
  float previousStart = 0, previousSize = 0;
  for (int i = 0; i < m_lineCount; ++i) {
    const size_t I = static_cast<size_t>(i);
    float size = m_measuredLineSizes[I], start;
    if (I + 1 < m_rowEdges.size()) {
      start = m_rowEdges[I] - m_rowEdges[0];
      size = m_rowEdges[I + 1] - m_rowEdges[I];
      // An edge includes the gap after its row, except at the last one. Edges 0, 60, 110 with a
      // gap of 10 give two rows of 50, starting at 0 and 60; a third row without an edge would
      // start at 120.
      if (I + 1 != m_rowEdges.size() - 1) size -= m_gap;
    } else {
      start = i == 0 ? 0 : previousStart + previousSize + m_gap;
    }
    m_lineStart[I] = start;
    m_lineSize[I] = size;
    for (int item = m_lineFirst[I]; item < lineEndIndex(i); ++item)
      m_mainOffset[static_cast<size_t>(item)] =
          m_itemAlign == 1 ? (size - m_mainSize[static_cast<size_t>(item)]) * 0.5f : 0;
    m_maxEnd = std::max(size + start, m_maxEnd);
    m_lineEnd[I] = m_maxEnd;
    previousStart = start, previousSize = size;
  }
}

void ScrollItemModel::finish() {
  if (m_lineOpen) closeLine();
  if (m_grid) layoutGrid();
  // The closing entry lets lineLastItem read one past the last line. It must come after
  // layoutGrid, which may still append empty lines.
  m_lineFirst.push_back(m_count);
  m_lineStartMin.assign(m_lineStart.size(), 0);
  float lowest = std::numeric_limits<float>::infinity();
  // Holds the smallest start from a line to the end, so the array is sorted even if starts are
  // not: 0, 60, 40 becomes 0, 40, 40.
  for (size_t i = m_lineStart.size(); i-- > 0;) m_lineStartMin[i] = lowest = std::min(lowest, m_lineStart[i]);
  if (m_flowing && !m_grid && m_justifyAtFinish) {
    float widest = 0;
    for (float e : m_lineCrossExtent) widest = std::max(widest, e);
    for (int line = 0; line < m_lineCount; ++line) justifyLine(line, widest);
  }
}

// The distance after which a wrapped list repeats, including the gap between the last line and the
// first.
float ScrollItemModel::listPeriod() const {
  if (m_lineCount == 0) return m_gap;
  return m_lineSize.back() + m_lineStart.back() + m_gap;
}

// Returns 0 while the column edges are incomplete, which visibleColumns takes as a reason not to
// wrap.
float ScrollItemModel::gridPeriod() const {
  if (!m_grid || m_columnEdges.size() < static_cast<size_t>(m_columns) + 1) return 0;
  return m_columnEdges[static_cast<size_t>(m_columns)] - m_columnEdges[0] + m_columnGap;
}

int ScrollItemModel::lineOf(int item) const {
  if (m_lineCount <= 1) return 0;
  auto begin = m_lineFirst.begin(), end = m_lineFirst.begin() + m_lineCount;
  auto it = std::upper_bound(begin, end, item);
  return std::max(0, static_cast<int>(it - begin) - 1);
}

// Where children share a first index, the last of them is chosen, so empty children before it are
// passed over.
int ScrollItemModel::childOf(int item) const {
  auto it = std::upper_bound(m_childFirst.begin(), m_childFirst.end(), item);
  return std::max(0, static_cast<int>(it - m_childFirst.begin()) - 1);
}

int ScrollItemModel::lineFirstItem(int k) const { return m_lineFirst[static_cast<size_t>(wrapIndex(k, m_lineCount))]; }

// An empty line yields one less than its first item, so a loop from first to last does not run.
int ScrollItemModel::lineLastItem(int k) const {
  return m_lineFirst[static_cast<size_t>(wrapIndex(k, m_lineCount)) + 1] - 1;
}

float ScrollItemModel::lineStart(int k) const {
  const int w = wrapIndex(k, m_lineCount);
  return m_lineStart[static_cast<size_t>(w)] + static_cast<float>((k - w) / m_lineCount) * listPeriod();
}

float ScrollItemModel::columnStart(int k) const {
  if (!m_grid)
    return k >= 0 && static_cast<size_t>(k) < m_columnEdges.size() ? m_columnEdges[static_cast<size_t>(k)] : 0.0f;
  const int w = wrapIndex(k, m_columns);
  if (static_cast<size_t>(w) >= m_columnEdges.size()) return 0;
  return m_columnEdges[static_cast<size_t>(w)] + static_cast<float>((k - w) / m_columns) * gridPeriod();
}

float ScrollItemModel::itemMainOffset(int item) const {
  return m_flowing ? m_mainOffset[static_cast<size_t>(item)] : 0.0f;
}
float ScrollItemModel::itemCrossOffset(int item) const {
  return m_flowing ? m_crossOffset[static_cast<size_t>(item)] : 0.0f;
}

// Returns the buffered range, then the strictly visible one. A line ending exactly at p or
// starting exactly at p + s is outside.
ScrollRange ScrollItemModel::visibleLines(float p, float s, bool wrap, int buffer) const {
  const int n = m_lineCount;
  if (n == 0) return {0, -1, 0, -1};
  const auto endsBegin = m_lineEnd.begin(), endsEnd = m_lineEnd.begin() + n;
  int F = static_cast<int>(std::upper_bound(endsBegin, endsEnd, p) - endsBegin);
  if (F == n) F = wrap ? n : n - 1;
  // The last line whose smallest later start is below `limit`, or -1.
  auto lastStartingBelow = [&](float limit) {
    return static_cast<int>(std::lower_bound(m_lineStartMin.begin(), m_lineStartMin.begin() + n, limit) -
                            m_lineStartMin.begin()) -
           1;
  };
  int G;
  if (!wrap) {
    G = std::max(F, lastStartingBelow(p + s));
  } else {
    const float period = listPeriod();
    int E = -1;
    for (int k = 0; k < 3; ++k) {
      const int last = lastStartingBelow(p + s - static_cast<float>(k) * period);
      if (last >= 0) E = last + k * n;
    }
    G = std::min(F + n - 1, std::max(F, E));
  }
  if (buffer <= 0) return {F, G, F, G};
  // h counts the lines not in view. When wrapping, the leading buffer takes its share first: with
  // 10 lines, 4 to 6 visible and a buffer of 5, there are 5 before and 2 after.
  const int h = std::max(0, F - G - 1 + n);
  const int before = std::max(0, std::min(wrap ? h : F, buffer));
  const int after = std::max(0, std::min(wrap ? h - before : n - G - 1, buffer));
  return {F - before, G + after, F, G};
}

ScrollRange ScrollItemModel::visibleColumns(float p, float s, int buffer, bool wrap) const {
  const int d = m_columns;
  if (!m_grid) return {0, 0, 0, 0};
  if (m_columnEdges.size() < static_cast<size_t>(d) + 1) return {0, d - 1, 0, d - 1};
  const std::vector<float>& E = m_columnEdges;
  auto rightEdge = [&](int i) {
    // Inner edges include the gap that follows the column; the outermost one does not.
    return i == d - 1 ? E[static_cast<size_t>(d)] : E[static_cast<size_t>(i) + 1] - m_columnGap;
  };
  int L, G, before, afterColumns;
  const float Q = gridPeriod();
  if (!wrap || !(Q > 0)) {
    L = d - 1;
    for (int i = 0; i < d - 1; ++i)
      if (rightEdge(i) > p) {
        L = i;
        break;
      }
    G = L;
    while (G < d - 1 && E[static_cast<size_t>(G) + 1] < p + s) ++G;
    before = std::max(0, std::min(L, buffer));
    afterColumns = d - G - 1;
  } else {
    // o is the repetition that holds p, negative to the left of the first edge. If p lies in the
    // gap after the last column, L stays d and the view begins with the next repetition's first
    // column.
    const int o = static_cast<int>(std::floor((p - E[0]) / Q));
    L = d;
    for (int i = 0; i < d; ++i)
      if (rightEdge(i) > p - static_cast<float>(o) * Q) {
        L = i;
        break;
      }
    L += d * o;
    G = L;
    while (G < L + d - 1 && columnStart(G + 1) < p + s) ++G;
    const int t = std::max(0, L + d - G - 1);
    before = std::max(0, std::min(t, buffer));
    afterColumns = t - before;
  }
  if (buffer <= 0) return {L, G, L, G};
  const int after = std::min(afterColumns, buffer);
  return {L - before, after > 0 ? G + after : G, L, G};
}

}  // namespace rive
