// rive::ScrollItemModel: the measured items of a virtualised scroll content,
// grouped into lines along the list axis (one item per line for a plain
// list, several for a wrapping flex layout or a track grid), with the start,
// size and running end of every line; and which lines and grid columns a
// window of the scroll range shows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rive {

// Lines or columns in view: [first, last] with the buffer around the ones
// that are visible, [firstVisible, lastVisible].
struct ScrollRange {
  int first = 0, last = -1, firstVisible = 0, lastVisible = -1;
  bool operator==(const ScrollRange& o) const {
    return first == o.first && last == o.last && firstVisible == o.firstVisible && lastVisible == o.lastVisible;
  }
};

class ScrollItemModel {
 public:
  // A plain list: one line per item, `gap` apart.
  void reset(float gap);
  // A wrapping flex layout: items fill lines of `crossAvailable`.
  void resetFlex(float gap, float crossGap, float crossStart, float crossAvailable, uint8_t lineJustify,
                 uint8_t itemAlign, bool hug);
  // A track grid of `columns` columns and at least `minLines` lines.
  void resetGrid(float gap, int columns, uint8_t itemAlign, float columnGap, int minLines);
  // The items of the next content child follow.
  void beginChild() { m_childFirst.push_back(m_count); }
  void addItem(float mainSize, float crossSize);
  void finish();

  // The grid's track edges as it last laid them out: the start of each
  // track, then the end of the last.
  std::vector<float>& columnEdges() { return m_columnEdges; }
  std::vector<float>& rowEdges() { return m_rowEdges; }
  const std::vector<float>& rowEdges() const { return m_rowEdges; }
  bool crossFromArtboards() const { return m_crossFromArtboards; }
  void crossFromArtboards(bool value) { m_crossFromArtboards = value; }

  int count() const { return m_count; }
  int lineCount() const { return m_lineCount; }
  int columns() const { return m_columns; }
  bool isGrid() const { return m_grid; }
  bool isFlowing() const { return m_flowing; }
  size_t childCount() const { return m_childFirst.size(); }
  int childFirst(size_t child) const { return m_childFirst[child]; }
  const std::vector<float>& lineStarts() const { return m_lineStart; }
  const std::vector<float>& lineSizes() const { return m_lineSize; }
  const std::vector<float>& lineEnds() const { return m_lineEnd; }
  const std::vector<float>& columnSizes() const { return m_columnSizes; }
  const std::vector<float>& measuredLineSizes() const { return m_measuredLineSizes; }

  // The length of one period of lines (the last line's end and a gap).
  float listPeriod() const;
  // The width of one period of grid columns; 0 outside a grid.
  float gridPeriod() const;
  int lineOf(int item) const;
  int childOf(int item) const;
  // The first and last item of line k, lines repeating past the last.
  int lineFirstItem(int k) const;
  int lineLastItem(int k) const;
  float lineStart(int k) const;
  float columnStart(int k) const;
  float itemMainOffset(int item) const;
  float itemCrossOffset(int item) const;
  float itemMainSize(int item) const { return m_mainSize[static_cast<size_t>(item)]; }

  // The lines in a window from `position` of `size` along the list axis;
  // with `wrap` lines continue periodically.
  ScrollRange visibleLines(float position, float size, bool wrap, int buffer) const;
  // The grid columns in a window across.
  ScrollRange visibleColumns(float position, float size, int buffer, bool wrap) const;

 private:
  void openLine(float start, float size);
  void closeLine();
  void justifyLine(int line, float space);
  void layoutGrid();
  int lineEndIndex(int line) const;

  int m_count = 0, m_lineCount = 0;
  float m_gap = 0, m_cursor = 0, m_maxEnd = 0;
  bool m_lineOpen = false;
  float m_lineCross = 0;
  bool m_flowing = false, m_justifyAtFinish = false, m_crossFromArtboards = true;
  float m_crossGap = 0, m_crossStart = 0, m_crossAvailable = 0;
  uint8_t m_lineJustify = 0, m_itemAlign = 0;
  bool m_grid = false;
  int m_columns = 1;
  float m_columnGap = 0;
  int m_minLines = 0;

  std::vector<int> m_childFirst;
  std::vector<float> m_mainSize, m_crossSize, m_crossOffset, m_mainOffset;
  std::vector<float> m_lineStart, m_lineSize, m_lineEnd, m_lineStartMin, m_lineCrossExtent;
  std::vector<int> m_lineFirst;
  std::vector<float> m_columnEdges, m_rowEdges, m_columnSizes, m_measuredLineSizes;
};
}  // namespace rive
