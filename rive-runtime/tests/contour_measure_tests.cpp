// Contour measuring against lengths and points worked out by hand: lines,
// a circle, pieces across primitives and paths that come from scripts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rive/math/contour_measure.hpp"

namespace {
using rive::ContourMeasure;
using rive::ContourMeasureIter;
using rive::PathVerb;
using rive::RawPath;
using rive::rcp;
using rive::Vec2D;

RawPath square() {
  RawPath p;
  p.addRect({0, 0, 10, 10});
  return p;
}

void expectNear(Vec2D actual, Vec2D expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(ContourMeasure, ASquareWalksItsFourSidesAndCloses) {
  const RawPath path = square();
  ContourMeasureIter iterator(&path);
  rcp<ContourMeasure> contour = iterator.next();
  ASSERT_TRUE(contour);
  EXPECT_FLOAT_EQ(contour->length(), 40.0f);
  EXPECT_TRUE(contour->isClosed());
  EXPECT_FALSE(iterator.next());
  const struct {
    float distance;
    Vec2D pos, tan;
  } cases[] = {
      {-5, {0, 0}, {1, 0}},   {0, {0, 0}, {1, 0}},   {4, {4, 0}, {1, 0}},   {15, {10, 5}, {0, 1}},
      {25, {5, 10}, {-1, 0}}, {35, {0, 5}, {0, -1}}, {40, {0, 0}, {0, -1}}, {99, {0, 0}, {0, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    const ContourMeasure::PosTan at = contour->getPosTan(c.distance);
    expectNear(at.pos, c.pos);
    expectNear(at.tan, c.tan);
  }
}

TEST(ContourMeasure, ContoursWithoutLengthAreSkipped) {
  RawPath path;
  path.moveTo(5, 5);
  path.moveTo(1, 1);
  path.lineTo(1, 1);
  path.close();
  path.moveTo(0, 0);
  path.lineTo(3, 4);
  path.moveTo(7, 7);
  ContourMeasureIter iterator(&path);
  rcp<ContourMeasure> contour = iterator.next();
  ASSERT_TRUE(contour);
  EXPECT_FLOAT_EQ(contour->length(), 5.0f);
  EXPECT_FALSE(contour->isClosed());
  EXPECT_FALSE(iterator.next());
  EXPECT_FALSE(iterator.next());
  const RawPath empty;
  EXPECT_FALSE(ContourMeasureIter(&empty).next());
}

// The four cubics of an oval stay within the tolerance of the circle, whose
// points and tangents are known at every quarter.
TEST(ContourMeasure, ACircleMeasuresItsCircumference) {
  RawPath path;
  path.addOval({-100, -100, 100, 100});
  rcp<ContourMeasure> contour = ContourMeasureIter(&path).next();
  ASSERT_TRUE(contour);
  const float circumference = 2.0f * 3.14159265f * 100.0f;
  EXPECT_NEAR(contour->length(), circumference, 0.5f);
  const float quarter = contour->length() / 4.0f;
  expectNear(contour->getPosTan(0).pos, {100, 0}, 0.01f);
  expectNear(contour->getPosTan(0).tan, {0, 1}, 0.01f);
  expectNear(contour->getPosTan(quarter).pos, {0, 100}, 0.05f);
  expectNear(contour->getPosTan(quarter).tan, {-1, 0}, 0.01f);
  const ContourMeasure::PosTan eighth = contour->getPosTan(quarter / 2.0f);
  const float r = 100.0f / std::sqrt(2.0f);
  expectNear(eighth.pos, {r, r}, 0.1f);
  expectNear(eighth.tan, {-0.70710678f, 0.70710678f}, 0.01f);
}

TEST(ContourMeasure, SegmentsFollowTheContourAcrossPrimitives) {
  const RawPath path = square();
  rcp<ContourMeasure> contour = ContourMeasureIter(&path).next();
  RawPath piece;
  contour->getSegment(5, 25, &piece, true);
  RawPath expected;
  expected.moveTo(5, 0);
  expected.lineTo(10, 0);
  expected.lineTo(10, 10);
  expected.lineTo(5, 10);
  EXPECT_EQ(piece, expected);

  // Without a move the piece goes on from the pen of a path that has one.
  RawPath joined;
  joined.moveTo(-1, -1);
  contour->getSegment(8, 18, &joined, false);
  EXPECT_EQ(joined.verbs(), (std::vector<PathVerb>{PathVerb::move, PathVerb::line, PathVerb::line}));
  EXPECT_EQ(joined.points().back(), Vec2D(10, 8));

  RawPath nothing;
  contour->getSegment(20, 20, &nothing, true);
  contour->getSegment(30, 10, &nothing, true);
  contour->getSegment(50, 60, &nothing, true);
  contour->getSegment(std::numeric_limits<float>::quiet_NaN(), 10, &nothing, true);
  EXPECT_TRUE(nothing.empty());
}

// A piece of a cubic is a cubic whose ends lie on the curve at the distances
// asked and whose own length is their difference.
TEST(ContourMeasure, APieceOfACurveKeepsItsShape) {
  RawPath path;
  path.moveTo(0, 0);
  path.cubicTo(0, 100, 100, 100, 100, 0);
  rcp<ContourMeasure> curve = ContourMeasureIter(&path).next();
  ASSERT_TRUE(curve);
  const float a = curve->length() * 0.25f, b = curve->length() * 0.6f;
  RawPath piece;
  curve->getSegment(a, b, &piece, true);
  ASSERT_EQ(piece.verbs(), (std::vector<PathVerb>{PathVerb::move, PathVerb::cubic}));
  expectNear(piece.points().front(), curve->getPosTan(a).pos, 0.01f);
  expectNear(piece.points().back(), curve->getPosTan(b).pos, 0.01f);
  rcp<ContourMeasure> measured = ContourMeasureIter(&piece).next();
  ASSERT_TRUE(measured);
  EXPECT_NEAR(measured->length(), b - a, 0.5f);
  // Symmetric about x = 50: the middle is the top, heading right.
  const ContourMeasure::PosTan middle = curve->getPosTan(curve->length() / 2.0f);
  expectNear(middle.pos, {50, 75}, 0.05f);
  expectNear(middle.tan, {1, 0}, 0.001f);
  // The ends' control points sit on the tangent lines.
  expectNear(curve->getPosTan(0).tan, {0, 1});
  expectNear(curve->getPosTan(curve->length()).tan, {0, -1});
}

// Scripts hand over any coordinates: huge, infinite and NaN values measure
// without running away or reading outside the path.
TEST(ContourMeasure, HostileCoordinatesStayBounded) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Vec2D points[][3] = {
      {{1e30f, -1e30f}, {-1e30f, 1e30f}, {1e30f, 1e30f}}, {{inf, 0}, {0, inf}, {1, 1}}, {{nan, nan}, {1, 1}, {2, 2}}};
  for (const auto& controls : points) {
    RawPath path;
    path.moveTo(0, 0);
    path.cubicTo(controls[0], controls[1], controls[2]);
    path.lineTo(5, 5);
    ContourMeasureIter iterator(&path);
    while (rcp<ContourMeasure> contour = iterator.next()) {
      RawPath piece;
      contour->getSegment(0, contour->length(), &piece, true);
      contour->getPosTan(contour->length() / 2.0f);
      EXPECT_LE(piece.verbs().size(), 3u);
    }
  }
}
}  // namespace
