// The scroll item model: lines of plain lists, wrapping flex lines and grid
// rows, their positions, and the lines and columns that a window shows.
#include "rive/layout/scroll_item_model.hpp"

#include <gtest/gtest.h>

namespace {
using rive::ScrollItemModel;
using rive::ScrollRange;

ScrollItemModel plainList() {
  // Items of 100, 50 and 100 along the list, 10 apart.
  ScrollItemModel m;
  m.reset(10);
  m.beginChild();
  for (float size : {100.0f, 50.0f, 100.0f}) m.addItem(size, 20);
  m.finish();
  return m;
}

TEST(ScrollItemModel, APlainListStacksItsItemsOneALine) {
  const ScrollItemModel m = plainList();
  EXPECT_EQ(m.lineStarts(), (std::vector<float>{0, 110, 170}));
  EXPECT_EQ(m.lineEnds(), (std::vector<float>{100, 160, 270}));
  EXPECT_EQ(m.listPeriod(), 280);
  // Lines repeat past the last one, a period further each time.
  EXPECT_EQ(m.lineStart(4), 280 + 110);
  EXPECT_EQ(m.lineStart(-1), 170 - 280);
  EXPECT_EQ(m.lineOf(2), 2);
  EXPECT_EQ(m.lineFirstItem(5), 2);
}

TEST(ScrollItemModel, VisibleLinesOfAWindow) {
  const ScrollItemModel m = plainList();
  struct Case {
    float position, size;
    bool wrap;
    int buffer;
    ScrollRange want;
  } cases[] = {
      // 105 to 165: the first end above 105 is line 1's (160), the last
      // start below 165 is line 1's (110).
      {105, 60, false, 0, {1, 1, 1, 1}},
      {105, 60, false, 1, {0, 2, 1, 1}},
      // Beyond every end without wrap: the last line.
      {1000, 50, false, 0, {2, 2, 2, 2}},
      // With wrap a window wider than the content shows one period at most.
      {0, 1000, true, 0, {0, 2, 0, 2}},
      // With wrap, 250 to 420 runs into the next period: lines 2, 3 (= 0), 4 (= 1).
      {250, 170, true, 0, {2, 4, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " " << c.size << " wrap " << c.wrap << " buffer " << c.buffer);
    const ScrollRange got = m.visibleLines(c.position, c.size, c.wrap, c.buffer);
    EXPECT_EQ(got.first, c.want.first);
    EXPECT_EQ(got.last, c.want.last);
    EXPECT_EQ(got.firstVisible, c.want.firstVisible);
    EXPECT_EQ(got.lastVisible, c.want.lastVisible);
  }
  ScrollItemModel empty;
  empty.reset(0);
  empty.finish();
  EXPECT_TRUE(empty.visibleLines(0, 100, false, 2) == (ScrollRange{0, -1, 0, -1}));
}

TEST(ScrollItemModel, FlexLinesWrapAndJustifyTheirItems) {
  // Lines of 100 across with 10 between items: 40 + 10 + 40 fit, a third
  // 40 opens the next line.
  ScrollItemModel m;
  m.resetFlex(5, 10, 7, 100, 1, 1, false);
  m.beginChild();
  m.addItem(30, 40);
  m.addItem(20, 40);
  m.addItem(25, 40);
  m.finish();
  ASSERT_EQ(m.lineCount(), 2);
  EXPECT_EQ(m.lineStarts(), (std::vector<float>{0, 35}));
  EXPECT_EQ(m.lineSizes(), (std::vector<float>{30, 25}));
  // Centred lines: (100 - 90) / 2 + 7 and (100 - 40) / 2 + 7.
  EXPECT_EQ(m.itemCrossOffset(0), 12);
  EXPECT_EQ(m.itemCrossOffset(1), 62);
  EXPECT_EQ(m.itemCrossOffset(2), 37);
  // Item 1 is centred in its 30 line along the list.
  EXPECT_EQ(m.itemMainOffset(1), 5);

  // Space between with a single item: at the cross start, no extra gap.
  ScrollItemModel single;
  single.resetFlex(0, 5, 7, 100, 3, 0, false);
  single.beginChild();
  single.addItem(10, 30);
  single.finish();
  EXPECT_EQ(single.itemCrossOffset(0), 7);
}

TEST(ScrollItemModel, GridLinesHoldAColumnEach) {
  ScrollItemModel m;
  m.resetGrid(10, 3, 0, 5, 4);
  m.columnEdges() = {0, 50, 100, 150};
  m.beginChild();
  for (int i = 0; i < 7; ++i) m.addItem(20 + static_cast<float>(i), 30 + static_cast<float>(i));
  m.finish();
  // Lines of 3, 3 and 1 items, and a fourth, empty one for the fourth row track.
  ASSERT_EQ(m.lineCount(), 4);
  EXPECT_EQ(m.lineFirstItem(0), 0);
  EXPECT_EQ(m.lineFirstItem(1), 3);
  EXPECT_EQ(m.lineFirstItem(2), 6);
  EXPECT_EQ(m.lineLastItem(2), 6);
  EXPECT_EQ(m.lineLastItem(3), 6);  // empty
  EXPECT_EQ(m.measuredLineSizes(), (std::vector<float>{22, 25, 26, 0}));
  EXPECT_EQ(m.lineStarts(), (std::vector<float>{0, 32, 67, 103}));
  // The widest item of each column, and items across at their column's edge.
  EXPECT_EQ(m.columnSizes(), (std::vector<float>{36, 34, 35}));
  EXPECT_EQ(m.itemCrossOffset(4), 50);
  EXPECT_EQ(m.gridPeriod(), 155);
  EXPECT_EQ(m.columnStart(4), 155 + 50);
}

TEST(ScrollItemModel, RowEdgesOfTheLaidOutGridPlaceTheLines) {
  ScrollItemModel m;
  m.resetGrid(10, 2, 1, 0, 0);
  m.rowEdges() = {5, 45, 105};  // two rows: 5..35 (less the gap) and 45..105
  m.beginChild();
  for (int i = 0; i < 4; ++i) m.addItem(20, 10);
  m.finish();
  EXPECT_EQ(m.lineStarts(), (std::vector<float>{0, 40}));
  EXPECT_EQ(m.lineSizes(), (std::vector<float>{30, 60}));
  EXPECT_EQ(m.itemMainOffset(2), 20);  // centred: (60 - 20) / 2
}

TEST(ScrollItemModel, VisibleColumnsOfAGrid) {
  ScrollItemModel m;
  m.resetGrid(0, 3, 0, 10, 0);
  m.columnEdges() = {0, 50, 100, 150};  // right edges 40, 90 and 150
  m.beginChild();
  for (int i = 0; i < 6; ++i) m.addItem(10, 10);
  m.finish();
  EXPECT_TRUE(m.visibleColumns(45, 50, 0, false) == (ScrollRange{1, 1, 1, 1}));
  EXPECT_TRUE(m.visibleColumns(45, 50, 1, false) == (ScrollRange{0, 2, 1, 1}));
  EXPECT_TRUE(m.visibleColumns(0, 500, 0, false) == (ScrollRange{0, 2, 0, 2}));
  // Wrapping: the period is 160, so the next period's column 0 spans 160 to
  // 200 and 205 lies in the gap before column 4 (= 1), which is in view.
  const ScrollRange wrapped = m.visibleColumns(205, 50, 0, true);
  EXPECT_EQ(wrapped.firstVisible, 4);
  EXPECT_EQ(wrapped.lastVisible, 4);
}

}  // namespace
