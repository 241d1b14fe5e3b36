// rive::ScrollVirtualizer: realizes only the items of a scroll content's
// lists that a window of the scroll range shows (with a buffer of lines
// around them), recycles the rest, places each realized item at its line
// and column of the item model, and remembers the first visible item (the
// anchor) so that the scroll offset can keep it in place when items above
// it change size. rive::VirtualizedList is what a list child offers it.
#pragma once
#include "rive/layout/scroll_item_model.hpp"
#include "rive/math/vec2d.hpp"

#include <cstdint>
#include <vector>

namespace rive {

// A list child's virtualizing operations; indices are the list's own.
class VirtualizedList {
 public:
  virtual ~VirtualizedList() = default;
  virtual int virtualItemCount() const = 0;
  // Changes whenever one of the list's item sizes changes.
  virtual uint32_t itemRevision() const = 0;
  // The item's instance (only compared), null while it is not realized.
  virtual const void* itemInstance(int index) const = 0;
  virtual Vec2D itemSize(int index) const = 0;
  virtual void realizedIndices(std::vector<int>& out) const = 0;
  virtual void beginVisibility() = 0;
  virtual void itemVisible(int index, bool visible) = 0;
  virtual void realizeItem(int index) = 0;
  virtual void recycleItem(int index) = 0;
  // (-1, -1) clears the cell.
  virtual void itemGridCell(int index, int column, int row) = 0;
  virtual void itemPosition(int index, Vec2D position) = 0;
  virtual void finishItems() = 0;
  // Whether items can be placed (the list's world transform inverts).
  virtual bool placesItems() const { return true; }
  // The layout position of a realized item's own artboard.
  virtual Vec2D itemLayoutPosition(int index) const = 0;
};

struct ScrollAnchor {
  int index = -1;
  float lineStart = 0;
  int count = 0;
  const void* instance = nullptr;
  // The scroll position along the list axis, within one period.
  float position = 0;
  bool infinite = false;
  float viewport = 0;
  bool twoAxis = false, previousGrid = false;
  float cross = 0, crossAdjusted = 0, columnViewport = 0;
  bool vertical = true;
};

// What the constraint knows of one pass.
struct ScrollWindow {
  // The render offset along the list axis, and across it (negated) when
  // that axis scrolls; cross less the content's left position.
  float mainOffset = 0, cross = 0, crossAdjusted = 0;
  bool vertical = true;
  // The viewport's width, for grids scrolled on both axes; else 0.
  float columnViewport = 0;
  bool twoAxis = false;
  // The content's extent and the viewport's size along the list axis.
  float extent = 0, viewport = 0;
  bool infinite = false;
  int buffer = 0;
};

class ScrollVirtualizer {
 public:
  ScrollItemModel& model() { return m_model; }
  const ScrollItemModel& model() const { return m_model; }
  const ScrollAnchor& anchor() const { return m_anchor; }

  // How far the anchor's line start has moved since the last pass; one
  // entry per content child, null for a child that is not a list.
  float anchorShift(const std::vector<VirtualizedList*>& children) const;
  // Realizes, recycles and places the lists' items for the window.
  void realizeVisible(const std::vector<VirtualizedList*>& children, const ScrollWindow& window);

 private:
  void realizeVisibleItems(const std::vector<VirtualizedList*>& children, int buffer);
  // The column of `item` in line `line`, mapped into the window's columns
  // when they wrap.
  int columnOf(int item, int line, bool wrapColumns, const ScrollRange& columns) const;

  ScrollItemModel m_model;
  ScrollAnchor m_anchor;
  std::vector<int> m_wanted, m_realized;
  std::vector<const void*> m_kept, m_recycled;
  std::vector<VirtualizedList*> m_finish;
};
}  // namespace rive
