#include "rive/renderer/curves.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <random>

using namespace rive;
using namespace rive::gpu;

namespace {
// The largest distance of the curve from the chords of n uniform segments,
// by sampling.
float flatteningError(const Vec2D p[4], uint32_t n) {
  float worst = 0;
  for (uint32_t s = 0; s < n; ++s) {
    const Vec2D a = evalCubic(p, float(s) / n), b = evalCubic(p, float(s + 1) / n);
    for (int k = 1; k < 16; ++k) {
      const Vec2D q = evalCubic(p, (s + k / 16.0f) / n);
      const Vec2D ab = b - a;
      const float len = ab.length();
      const float d = len > 0 ? std::abs(Vec2D::cross(q - a, ab)) / len : (q - a).length();
      worst = std::max(worst, d);
    }
  }
  return worst;
}
}  // namespace

TEST(Curves, WangsFormulaCounts) {
  // A line as a cubic needs one segment; a 100 px semicircle-like cubic at a
  // quarter pixel needs sqrt(0.75 * 4 * |d|).
  const Vec2D line[4] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
  EXPECT_EQ(wangs_formula::cubicSegments(line, 4.0f), 1u);
  const Vec2D c[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  // Second differences (100, -100) and (100, 100): |d| = 141.42.
  EXPECT_NEAR(wangs_formula::cubicPow4(c, 4.0f), std::pow(0.75f * 4.0f * 141.42136f, 2.0f), 1.0f);
  EXPECT_EQ(wangs_formula::cubicSegments(c, 4.0f), uint32_t(std::ceil(std::sqrt(0.75 * 4 * 141.42136))));
  const Vec2D q[3] = {{0, 0}, {50, 100}, {100, 0}};
  EXPECT_EQ(wangs_formula::quadraticSegments(q, 4.0f), uint32_t(std::ceil(std::sqrt(0.25 * 4 * 200.0))));
  // Mapped: scaling by 4 acts as 4 times the precision; translation does nothing.
  const Mat2D m(4, 0, 0, 4, 1000, -50);
  EXPECT_EQ(wangs_formula::cubicSegments(c, 1.0f, m), wangs_formula::cubicSegments(c, 4.0f));
  Vec2D mapped[4];
  for (int i = 0; i < 4; ++i) mapped[i] = m * c[i];
  EXPECT_FLOAT_EQ(wangs_formula::cubicPow4(c, 4.0f, m), wangs_formula::cubicPow4(mapped, 4.0f));
  // Bad input clamps.
  const Vec2D bad[4] = {{0, 0}, {NAN, 0}, {1, 1}, {2, 2}};
  EXPECT_EQ(wangs_formula::cubicSegments(bad, 4.0f, 100), 100u);
  const Vec2D huge[4] = {{0, 0}, {1e30f, 0}, {-1e30f, 0}, {0, 0}};
  EXPECT_EQ(wangs_formula::cubicSegments(huge, 4.0f, 1024), 1024u);
}

TEST(Curves, WangsCountKeepsRandomCubicsWithinTolerance) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coord(-300, 300);
  for (int i = 0; i < 300; ++i) {
    Vec2D p[4];
    for (Vec2D& v : p) v = {coord(rng), coord(rng)};
    const uint32_t n = wangs_formula::cubicSegments(p, 4.0f);
    EXPECT_LE(flatteningError(p, n), 0.25f + 1e-3f) << i;
  }
}

TEST(Curves, ConversionsAndSplitting) {
  const Vec2D q[3] = {{0, 0}, {30, 60}, {90, 0}};
  Vec2D c[4];
  quadToCubic(q, c);
  for (float t : {0.0f, 0.2f, 0.5f, 0.9f, 1.0f}) {
    const float u = 1 - t;
    const Vec2D expected = q[0] * (u * u) + q[1] * (2 * u * t) + q[2] * (t * t);
    EXPECT_NEAR((evalCubic(c, t) - expected).length(), 0.0f, 1e-4f) << t;
  }
  Vec2D halves[7];
  chopCubicAt(c, 0.3f, halves);
  EXPECT_NEAR((halves[3] - evalCubic(c, 0.3f)).length(), 0.0f, 1e-4f);
  EXPECT_NEAR((evalCubic(halves + 3, 0.5f) - evalCubic(c, 0.65f)).length(), 0.0f, 1e-3f);
  EXPECT_NEAR((evalCubic(halves, 0.5f) - evalCubic(c, 0.15f)).length(), 0.0f, 1e-3f);

  const Vec2D flat[4] = {{0, 0}, {10, 0.1f}, {20, -0.1f}, {30, 0}};
  EXPECT_TRUE(cubicIsFlat(flat, 0.25f));
  EXPECT_FALSE(cubicIsFlat(c, 0.25f));
  const Vec2D dot[4] = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
  EXPECT_TRUE(cubicIsFlat(dot, 0.25f));
  EXPECT_EQ(cubicStartTangent(dot), Vec2D());
  const Vec2D cusp[4] = {{0, 0}, {0, 0}, {10, 5}, {10, 5}};
  EXPECT_EQ(cubicStartTangent(cusp), Vec2D(10, 5));
  EXPECT_EQ(cubicEndTangent(cusp), Vec2D(10, 5));
}

TEST(Curves, JoinTurnsAndPolarSegments) {
  EXPECT_NEAR(turnAngle({1, 0}, {0, 1}), float(M_PI / 2), 1e-6f);  // clockwise on a y-down screen
  EXPECT_NEAR(turnAngle({1, 0}, {0, -1}), float(-M_PI / 2), 1e-6f);
  EXPECT_NEAR(std::abs(turnAngle({1, 0}, {-1, 0})), float(M_PI), 1e-6f);
  EXPECT_EQ(turnAngle({0, 0}, {1, 0}), 0.0f);
  // A half turn of a 10 px stroke at a quarter pixel: step 2 acos(1 - 1/40).
  const float step = 2.0f * std::acos(1.0f - 1.0f / 40.0f);
  EXPECT_EQ(polarSegments(float(M_PI), 10.0f, 4.0f), uint32_t(std::ceil(float(M_PI) / step)));
  EXPECT_EQ(polarSegments(float(M_PI), 0.1f, 4.0f), 1u);
  EXPECT_EQ(polarSegments(0.0f, 10.0f, 4.0f), 1u);
  EXPECT_EQ(polarSegments(NAN, 10.0f, 4.0f, 99), 99u);
  EXPECT_EQ(polarSegments(3.0f, 1e30f, 4.0f, 99), 99u);
}

TEST(Curves, CubicRotationAndMiterLimit) {
  const Vec2D line[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  EXPECT_NEAR(cubicRotation(line), 0.0f, 1e-6f);
  const Vec2D point[4] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}};
  EXPECT_EQ(cubicRotation(point), 0.0f);
  // A quarter circle turns pi / 2; an S curve turns both ways and counts both.
  const float k = 0.5522847f;
  const Vec2D quarter[4] = {{100, 0}, {100, 100 * k}, {100 * k, 100}, {0, 100}};
  EXPECT_NEAR(cubicRotation(quarter), float(M_PI / 2), 1e-3f);
  // This S runs right, straight down at its middle, and right again.
  const Vec2D s[4] = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
  EXPECT_NEAR(cubicRotation(s), float(M_PI), 1e-3f);
  // A line that doubles back: the stroke turns round once at the cusp.
  const Vec2D cusp[4] = {{0, 0}, {100, 0}, {0, 0}, {-100, 0}};
  EXPECT_NEAR(cubicRotation(cusp), float(M_PI), 1e-3f);
  const Vec2D loop[4] = {{0, 0}, {100, 100}, {-100, 100}, {0, 0}};
  EXPECT_GT(cubicRotation(loop), float(M_PI));
  // Miter: a right-angle turn needs sqrt(2); a straight join needs 1.
  EXPECT_TRUE(miterWithinLimit(float(M_PI / 2), 1.415f));
  EXPECT_FALSE(miterWithinLimit(float(M_PI / 2), 1.414f));
  EXPECT_TRUE(miterWithinLimit(0.0f, 1.0f));
  EXPECT_FALSE(miterWithinLimit(float(M_PI), 1000.0f));  // a reversal has no miter
  EXPECT_FALSE(miterWithinLimit(NAN, 4.0f));
}
