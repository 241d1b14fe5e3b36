/*
 * Checks when TriangulationBudget lets a path be triangulated. A frame is opened with a minimum
 * area, a maximum element count and a budget in milliseconds; recorded work, new or reused, then
 * adds up until accept refuses. The tests sit on both sides of the limits.
 */
#include "rive/renderer/triangulation_budget.hpp"
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include <gtest/gtest.h>
#include <cmath>

using rive::gpu::TriangulationBudget;

// The logarithm is base 2: 256 elements give 256 x 8, and 2 elements give 2 x 1, hence 100 / 2 =
// 50.
TEST(TriangulationBudget, CostIsAreaOverNLogN) {
  EXPECT_FLOAT_EQ(rive::GrInnerFanTriangulator::cost(262144.0f, 256), 262144.0f / (256 * 8));
  EXPECT_FLOAT_EQ(rive::GrInnerFanTriangulator::cost(100.0f, 0), 50.0f);  // n taken as 2
  EXPECT_FLOAT_EQ(rive::GrInnerFanTriangulator::cost(100.0f, 1), 50.0f);
}

TEST(TriangulationBudget, AcceptsUntilTheFrameHasDoneItsWork) {
  TriangulationBudget b;
  b.beginFrame(262144.0f, 256, 2.0f);
  EXPECT_FALSE(b.eligible(262143.0f, 10));
  EXPECT_FALSE(b.eligible(262144.0f, 257));
  EXPECT_TRUE(b.eligible(262144.0f, 256));
  EXPECT_EQ(b.workBudget(), 80000u);  // 2 ms at 40,000 units per ms

  struct Case {
    float budgetMs;
    uint64_t workDone;
    float area;
    bool accepted;
  } cases[] = {
      {2.0f, 0, 262144.0f, true},      {2.0f, 79999, 262144.0f, true},  // a path may end past the budget
      {2.0f, 80000, 262144.0f, false},                                  // none starts there
      {2.0f, 0, 2048.0f, false},                                        // cost 1 for 256 elements: not above 1
      {2.0f, 0, 2049.0f, true},        {0.5f, 20000, 1e9f, false},     {INFINITY, uint64_t(1) << 62, 0.0f, true},
  };
  for (const Case& c : cases) {
    // A minimum area of 0 keeps that limit out of the verdict; the infinite budget even takes an
    // area of 0, whose cost is 0.
    b.beginFrame(0.0f, 256, c.budgetMs);
    b.recordTriangulation(c.workDone);
    EXPECT_EQ(b.accept(c.area, 256), c.accepted) << c.budgetMs << " " << c.workDone << " " << c.area;
  }
}

TEST(TriangulationBudget, ReusedAndFreshTriangulationsSpendTheSameBudgetAndAFrameStartsAfresh) {
  TriangulationBudget b;
  b.beginFrame(0.0f, 256, 1.0f);
  b.recordReuse(29999);
  b.recordTriangulation(10000);
  EXPECT_TRUE(b.accept(1e6f, 256));
  // Work stood at 29999 + 10000 = 39999, one short of the 40000 that 1 ms buys; this unit reaches
  // it.
  b.recordReuse(1);
  EXPECT_FALSE(b.accept(1e6f, 256));
  EXPECT_EQ(b.reusedCount, 2u);
  EXPECT_EQ(b.freshCount, 1u);
  b.beginFrame(0.0f, 256, 1.0f);
  EXPECT_EQ(b.workThisFrame, 0u);
  EXPECT_EQ(b.reusedCount + b.freshCount, 0u);
  EXPECT_TRUE(b.accept(1e6f, 256));
  for (float off : {0.0f, -1.0f}) {
    b.beginFrame(0.0f, 256, off);
    EXPECT_FALSE(b.eligible(1e9f, 1)) << off;
    EXPECT_EQ(b.workBudget(), 0u);
  }
}
