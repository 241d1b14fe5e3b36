#include "rive/renderer/triangulation_budget.hpp"
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include <gtest/gtest.h>
#include <cmath>

using rive::gpu::TriangulationBudget;

TEST(TriangulationBudget, CostIsAreaOverNLogN) {
    EXPECT_FLOAT_EQ(rive::GrInnerFanTriangulator::cost(262144.0f, 256), 262144.0f / (256 * 8));
    EXPECT_FLOAT_EQ(rive::GrInnerFanTriangulator::cost(100.0f, 0), 50.0f); // n taken as 2
    EXPECT_FLOAT_EQ(rive::GrInnerFanTriangulator::cost(100.0f, 1), 50.0f);
}

TEST(TriangulationBudget, AcceptsAboveThresholdAndStopsAtTheBudget) {
    TriangulationBudget b;
    b.beginFrame(262144.0f, 256, 2.0f);
    EXPECT_FALSE(b.eligible(262143.0f, 10));
    EXPECT_FALSE(b.eligible(262144.0f, 257));
    EXPECT_TRUE(b.eligible(262144.0f, 256));
    b.costThreshold = 100.0f;
    EXPECT_TRUE(b.accept(262144.0f, 256));   // cost 128
    EXPECT_FALSE(b.accept(262144.0f * 0.5f, 256)); // cost 64
    EXPECT_FLOAT_EQ(b.lowestAcceptedCost, 128.0f);
    EXPECT_FLOAT_EQ(b.highestRefusedCost, 64.0f);
    b.recordTriangulation(0.002); // 2 ms: the budget is spent
    EXPECT_FALSE(b.accept(1e12f, 256));
    EXPECT_EQ(b.freshCount, 1u);

    b.beginFrame(0.0f, 256, INFINITY);
    EXPECT_TRUE(b.accept(0.0f, 256));
    EXPECT_FLOAT_EQ(b.lowestAcceptedCost, INFINITY);
    b.beginFrame(0.0f, 256, 0.0f);
    EXPECT_FALSE(b.eligible(1e9f, 1));
}

TEST(TriangulationBudget, AdaptsTheThresholdTowardsTheBudget) {
    struct Case {
        double frameMs, averageBefore;
        float lowestAccepted, highestRefused, thresholdBefore, thresholdAfter;
    } cases[] = {
        // Too slow: average 0 + 0.1 * 80 = 8 ms, factor sqrt(4) = 2.
        {80.0, 0.0, 300.0f, 0.0f, 100.0f, 303.0303f},
        {80.0, 0.0, 150.0f, 0.0f, 100.0f, 200.0f},
        {80.0, 0.0, INFINITY, 0.0f, 100.0f, 100.0f}, // nothing accepted: unchanged
        // Too fast: average 0.1 ms, factor clamps to 0.5.
        {1.0, 0.0, INFINITY, 40.0f, 100.0f, 39.6f},
        {1.0, 0.0, INFINITY, 90.0f, 100.0f, 50.0f},
        {1.0, 0.0, INFINITY, 0.0f, 100.0f, 100.0f},  // nothing refused
        {1.0, 0.0, INFINITY, 0.5f, 1.5f, 1.0f},      // never below 1
        // Within 5 % of the budget: unchanged.
        {2.0, 2.0, 10.0f, 10.0f, 100.0f, 100.0f},
    };
    for (const Case& c : cases) {
        TriangulationBudget b;
        b.beginFrame(0.0f, 256, 2.0f);
        b.averageMs = c.averageBefore;
        b.costThreshold = c.thresholdBefore;
        b.secondsThisFrame = c.frameMs / 1000.0;
        b.lowestAcceptedCost = c.lowestAccepted;
        b.highestRefusedCost = c.highestRefused;
        b.adaptAtFlush();
        EXPECT_NEAR(b.costThreshold, c.thresholdAfter, 1e-3) << c.frameMs << " " << c.thresholdBefore;
    }
    TriangulationBudget off;
    off.beginFrame(0.0f, 256, INFINITY);
    off.secondsThisFrame = 1.0;
    off.adaptAtFlush();
    EXPECT_EQ(off.averageMs, 0.0);
    EXPECT_EQ(off.costThreshold, 1.0f);
}
