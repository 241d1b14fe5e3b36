/*
 * Places rectangles through SkylinePacker and checks the positions it hands back. One test walks a
 * hand-computed layout in a 100 x 50 area, where each expected position depends on the rectangles
 * placed before it; the other compares seeded random placements pairwise and against the bounds.
 */
#include "rive/renderer/skyline_packer.hpp"
#include <gtest/gtest.h>
#include <random>
#include <vector>

using rive::gpu::SkylinePacker;

namespace {
struct Placed {
  uint32_t x, y, w, h;
};
// Rectangles are half-open, so ones that only touch do not overlap: with a at x 0, 60 wide, and b
// at x 60, 60 < 60 is false.
bool overlap(const Placed& a, const Placed& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
}  // namespace

TEST(SkylinePacker, PlacesBottomLeftAndRefusesWhatDoesNotFit) {
  SkylinePacker packer(100, 50);
  uint32_t x = 99, y = 99;
  ASSERT_TRUE(packer.addRect(60, 20, &x, &y));
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  ASSERT_TRUE(packer.addRect(40, 30, &x, &y));  // beside the first
  EXPECT_EQ(x, 60u);
  EXPECT_EQ(y, 0u);
  ASSERT_TRUE(packer.addRect(50, 30, &x, &y));  // on top of the first
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 20u);
  EXPECT_FALSE(packer.addRect(101, 1, &x, &y));
  // Heights are now 50 over x 0..50, 20 over 50..60 and 30 over 60..100, so a 60 wide span always
  // meets the full column.
  EXPECT_FALSE(packer.addRect(60, 1, &x, &y));  // only 50 wide at y 30 .. 50 is free... and 10 at 20
  EXPECT_TRUE(packer.addRect(50, 20, &x, &y));
  EXPECT_EQ(x, 50u);
  EXPECT_EQ(y, 30u);
  EXPECT_EQ(packer.usedRight(), 100u);
  EXPECT_EQ(packer.usedBottom(), 50u);
  EXPECT_TRUE(packer.addRect(0, 10, &x, &y));  // empty always fits

  packer.reset();
  EXPECT_EQ(packer.usedRight(), 0u);
  ASSERT_TRUE(packer.addRect(100, 50, &x, &y));
  EXPECT_EQ(x, 0u);
  EXPECT_EQ(y, 0u);
  EXPECT_FALSE(packer.addRect(1, 1, &x, &y));
}

TEST(SkylinePacker, RandomRectanglesNeverOverlapAndStayInside) {
  std::mt19937 rng(5);
  for (int round = 0; round < 30; ++round) {
    const uint32_t W = 16 + rng() % 600, H = 16 + rng() % 600;
    SkylinePacker packer(W, H);
    std::vector<Placed> placed;
    uint64_t area = 0;
    for (int i = 0; i < 400; ++i) {
      // Sides run from 1 to a quarter of the area's side plus 1, never 0.
      const uint32_t w = 1 + rng() % (W / 4 + 1), h = 1 + rng() % (H / 4 + 1);
      uint32_t x, y;
      if (!packer.addRect(w, h, &x, &y)) continue;
      const Placed p{x, y, w, h};
      ASSERT_LE(x + w, W);
      ASSERT_LE(y + h, H);
      for (const Placed& q : placed) ASSERT_FALSE(overlap(p, q)) << round << ":" << i;
      placed.push_back(p);
      area += uint64_t(w) * h;
      EXPECT_LE(packer.usedRight(), W);
      EXPECT_LE(packer.usedBottom(), H);
    }
    // A skyline packer of small rectangles fills a good part of the area.
    EXPECT_GT(area, uint64_t(W) * H / 3) << round;
  }
}
