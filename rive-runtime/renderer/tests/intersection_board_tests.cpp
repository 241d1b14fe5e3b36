#include "rive/renderer/intersection_board.hpp"
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <random>
#include <vector>

using rive::gpu::IntersectionBoard;
using rive::gpu::IntRect;

namespace {
// The board's answer by definition: every earlier rectangle, clipped to the
// board, that overlaps the new one.
struct Reference {
  struct Entry {
    IntRect r;
    uint32_t top;
  };
  int32_t w, h;
  std::vector<Entry> entries;
  uint32_t add(IntRect r, uint32_t layers) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, w);
    r.bottom = std::min(r.bottom, h);
    if (r.empty()) return 0;
    uint32_t g = 0;
    for (const Entry& e : entries)
      if (e.r.left < r.right && r.left < e.r.right && e.r.top < r.bottom && r.top < e.r.bottom) g = std::max(g, e.top);
    entries.push_back({r, g + std::max(layers, 1u)});
    return g;
  }
};
}  // namespace

TEST(IntersectionBoard, GroupsFollowOverlapChains) {
  IntersectionBoard board;
  board.resizeAndReset(1000, 800);
  struct Case {
    IntRect rect;
    uint32_t layers, group;
  } cases[] = {
      {{0, 0, 100, 100}, 1, 0},
      {{200, 0, 300, 100}, 1, 0},                    // disjoint: same group
      {{100, 0, 200, 100}, 1, 0},                    // touches both edges only
      {{50, 50, 250, 60}, 2, 1},                     // overlaps the first two
      {{240, 55, 260, 58}, 1, 3},                    // above the two layers of the previous one
      {{-50, -50, 10, 10}, 1, 1},                    // partly off the board
      {{2000, 0, 3000, 10}, 1, 0},                   // wholly outside
      {{10, 10, 10, 20}, 1, 0},                      // empty
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 1, 4},  // the whole target
      {{999, 799, 1000, 800}, 1, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(board.addRectangle(c.rect, c.layers), c.group);

  board.reset();
  EXPECT_EQ(board.addRectangle({0, 0, 1000, 800}), 0u);
  board.resizeAndReset(10, 10);
  EXPECT_EQ(board.addRectangle({5, 5, 20, 20}), 0u);
  EXPECT_EQ(board.addRectangle({9, 9, 11, 11}), 1u);
  EXPECT_EQ(board.addRectangle({10, 10, 20, 20}), 0u);  // beyond the smaller board

  // An absurd layer count saturates instead of wrapping round to low groups.
  board.reset();
  EXPECT_EQ(board.addRectangle({0, 0, 5, 5}, 7), 0u);
  EXPECT_EQ(board.addRectangle({0, 0, 5, 5}, UINT32_MAX), 7u);
  EXPECT_EQ(board.addRectangle({0, 0, 5, 5}), UINT32_MAX);
}

TEST(IntersectionBoard, MatchesBruteForceOnRandomRectangles) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    const int32_t w = 1 + int32_t(rng() % 1500), h = 1 + int32_t(rng() % 1100);
    IntersectionBoard board;
    board.resizeAndReset(uint32_t(w), uint32_t(h));
    Reference ref{w, h, {}};
    for (int i = 0; i < 600; ++i) {
      // Mostly small rectangles, some huge, some tile-covering, some off-board.
      const int kind = int(rng() % 10);
      IntRect r;
      if (kind == 1 && round % 2 == 1) {
        // Stacks of nearly equal large rectangles, inside each other or not.
        const int32_t inset = int32_t(rng() % 40);
        r = {inset, inset + int32_t(rng() % 3), w - inset, h - inset};
      } else if (kind == 0) {
        r = {-int32_t(rng() % 300), -int32_t(rng() % 300), w + int32_t(rng() % 300), h + int32_t(rng() % 300)};
      } else {
        const int32_t size = kind < 3 ? 600 : 80;
        r.left = int32_t(rng() % (w + 200)) - 100;
        r.top = int32_t(rng() % (h + 200)) - 100;
        r.right = r.left + int32_t(rng() % size);
        r.bottom = r.top + int32_t(rng() % size);
      }
      const uint32_t layers = 1 + rng() % 3;
      ASSERT_EQ(board.addRectangle(r, layers), ref.add(r, layers)) << "round " << round << " rect " << i;
    }
  }
}
