/*
 * Holds featherReachesAcross to two tables of shapes with known answers: the first passes a path,
 * matrix and feather alone, the second also a stroke radius, join and cap. Each row carries a
 * function that builds its path, which the loop at the end of the test calls before comparing the
 * answer with the row's flag. Many rows sit on either side of a limit at twice the feather, so
 * changing a dimension can move a row across it.
 */
#include "rive/math/raw_path.hpp"
#include "rive/renderer/draw.hpp"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

using namespace rive;
using namespace rive::gpu;

namespace {
// A 160 x 120 rectangle at (40, 40) whose top-left corner is a quarter
// circle of radius r.
RawPath cornerRoundedRect(float r) {
  // Distance from the square corner to each control point: a cubic imitates a quarter circle when
  // its controls lie 0.5522847 r from its ends. With r = 40, k is about 17.9 and the controls are
  // (40, 57.9) and (57.9, 40).
  const float k = r * (1 - 0.5522847f);
  RawPath p;
  p.moveTo(40 + r, 40);
  p.lineTo(200, 40);
  p.lineTo(200, 160);
  p.lineTo(40, 160);
  p.lineTo(40, 40 + r);
  p.cubicTo(40, 40 + k, 40 + k, 40, 40 + r, 40);
  p.close();
  return p;
}

RawPath oval(float l, float t, float r, float b) {
  RawPath p;
  p.addOval({l, t, r, b});
  return p;
}

RawPath rect(float l, float t, float r, float b) {
  RawPath p;
  p.addRect({l, t, r, b});
  return p;
}
}  // namespace

TEST(FeatherReach, NarrowShapesAndTightCurvesAreReachedAcross) {
  struct Case {
    const char* name;
    std::function<RawPath()> path;
    Mat2D matrix;
    // Measured after the matrix is applied: the 160x100 ellipse under 12 is not reached across at
    // full size, but is once the matrix shrinks it to 40x25, its tightest radius then being about
    // 7.8 against 24.
    float feather;
    bool across;
  } cases[] = {
      {"ellipse 20x10 under 40", [] { return oval(118, 123, 138, 133); }, Mat2D(), 40, true},
      {"ellipse 120x30 under 40", [] { return oval(68, 113, 188, 143); }, Mat2D(), 40, true},
      // Its tightest radius of curvature is 50^2 / 80 = 31.25, past 24.
      {"ellipse 160x100 under 12", [] { return oval(48, 78, 208, 178); }, Mat2D(), 12, false},
      {"ellipse 160x100 under 12 scaled by a quarter", [] { return oval(48, 78, 208, 178); },
       Mat2D(0.25f, 0, 0, 0.25f, 0, 0), 12, true},
      {"ellipse 160x100 under 16", [] { return oval(48, 78, 208, 178); }, Mat2D(), 16, true},
      {"corner of radius 4 under 24", [] { return cornerRoundedRect(4); }, Mat2D(), 24, true},
      {"corner of radius 40 under 40", [] { return cornerRoundedRect(40); }, Mat2D(), 40, true},
      {"corner of radius 40 under 19", [] { return cornerRoundedRect(40); }, Mat2D(), 19, false},
      {"rectangle 160x120 under 40", [] { return rect(40, 40, 200, 160); }, Mat2D(), 40, false},
      {"rectangle rotated by 30 degrees", [] { return rect(40, 40, 200, 160); },
       Mat2D(0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0), 40, false},
      {"bar 120x8 under 24", [] { return rect(68, 124, 188, 132); }, Mat2D(), 24, true},
      {"bar 120x8 stretched to 120x64", [] { return rect(68, 124, 188, 132); }, Mat2D(1, 0, 0, 8, 0, 0), 24, false},
      // Judged by its width, not its box (about 108 x 67 turned by 30 degrees).
      {"bar 120x8 turned by 30 degrees under 24", [] { return rect(68, 124, 188, 132); },
       Mat2D(0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0), 24, true},
      {"ellipse 120x30 turned by 45 degrees under 20", [] { return oval(68, 113, 188, 143); },
       Mat2D(0.7071068f, 0.7071068f, -0.7071068f, 0.7071068f, 0, 0), 20, true},
      {"bar 120x44 turned by 30 degrees under 20", [] { return rect(68, 106, 188, 150); },
       Mat2D(0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0), 20, false},
      {"bar 120x36 turned by 30 degrees under 20", [] { return rect(68, 110, 188, 146); },
       Mat2D(0.8660254f, 0.5f, -0.5f, 0.8660254f, 0, 0), 20, true},
      // Each contour on its own: a small square beside a large one.
      {"a 10 px square beside a large rectangle",
       [] {
         // The large rectangle alone is 200 wide, far past the reach of 2 x 20 = 40, so true can
         // only come from the small square.
         RawPath p = rect(0, 0, 200, 200);
         p.addRect({220, 0, 230, 10});
         return p;
       },
       Mat2D(), 20, true},
      {"no feather", [] { return oval(118, 123, 138, 133); }, Mat2D(), 0, false},
      {"a feather that is not a number", [] { return oval(118, 123, 138, 133); }, Mat2D(), NAN, false},
      {"a contour of a lone point",
       [] {
         // The point has no width at all, yet it must not count as a narrow contour; the rectangle
         // alone gives the answer.
         RawPath p = rect(0, 0, 200, 200);
         p.moveTo(300, 300);
         return p;
       },
       Mat2D(), 20, false},
  };
  for (const Case& c : cases) EXPECT_EQ(featherReachesAcross(c.path(), c.matrix, c.feather), c.across) << c.name;
}

namespace {
RawPath wave() {
  RawPath p;
  p.moveTo(48, 128);
  for (int i = 0; i < 4; ++i) {
    // Humps alternate above and below y = 128. Both controls sit 40 off that line, so the crest
    // lies 0.75 x 40 = 30 from it, and since x advances almost evenly the crest's radius is 40^2 /
    // 240, about 6.7.
    const float x = 48 + 40.0f * i, dy = i % 2 ? 40.0f : -40.0f;
    p.cubicTo(x + 13.3f, 128 + dy, x + 26.7f, 128 + dy, x + 40, 128);
  }
  return p;
}

RawPath straightLine() {
  RawPath p;
  p.moveTo(10, 10);
  p.lineTo(200, 10);
  return p;
}
}  // namespace

TEST(FeatherReach, StrokesByTheirWidthTheirInnerEdgeTheirEndsAndTheirCorners) {
  struct Case {
    const char* name;
    std::function<RawPath()> path;
    Mat2D matrix;
    // Half the stroke's width, in path units before the matrix: the 100 wide outline squashed by
    // 0.1 is 10 across vertically, within the reach of 40.
    float strokeRadius, feather;
    bool across;
    // Rows that name neither get round joins and caps, which count only while the stroke radius is
    // within twice the feather: under 20, a radius of 30 counts and 50 does not.
    StrokeJoin join = StrokeJoin::round;
    StrokeCap cap = StrokeCap::round;
  } cases[] = {
      {"rectangle outline 6 wide under 20", [] { return rect(68, 78, 188, 178); }, Mat2D(), 3, 20, true},
      {"rectangle outline 60 wide under 20, round joins", [] { return rect(68, 78, 188, 178); }, Mat2D(), 30, 20, true},
      {"rectangle outline 100 wide under 20, round joins", [] { return rect(68, 78, 188, 178); }, Mat2D(), 50, 20,
       false},
      {"rectangle outline 100 wide under 20, miter joins", [] { return rect(68, 78, 188, 178); }, Mat2D(), 50, 20, true,
       StrokeJoin::miter},
      {"rectangle outline 100 wide squashed to 10 across", [] { return rect(68, 78, 188, 178); },
       Mat2D(1, 0, 0, 0.1f, 0, 0), 50, 20, true},
      {"wavy line 6 wide under 20", wave, Mat2D(), 3, 20, true},
      // The crests bend with a radius of about 6.7: within the inner edge's
      // reach of 2 x 4 + 50.
      {"wavy line 100 wide under 4", wave, Mat2D(), 50, 4, true},
      {"ellipse outline 2 wide under 1", [] { return oval(48, 78, 208, 178); }, Mat2D(), 1, 1, false, StrokeJoin::miter,
       StrokeCap::butt},
      // Ends: butt and square caps always, round ones narrower than the reach.
      {"straight line 100 wide under 20, round caps", straightLine, Mat2D(), 50, 20, false},
      {"straight line 100 wide under 20, butt caps", straightLine, Mat2D(), 50, 20, true, StrokeJoin::round,
       StrokeCap::butt},
      {"straight line 60 wide under 20, round caps", straightLine, Mat2D(), 30, 20, true},
      // A smooth closed curve has neither; nor do joins of two segments in line.
      {"straight closed there and back 100 wide under 20, miter joins",
       [] {
         // Closed, so there are no caps; the path turns right back at (200, 10) and at its start,
         // and those two miter joins make the answer true.
         RawPath p;
         p.moveTo(10, 10);
         p.lineTo(100, 10);
         p.lineTo(200, 10);
         p.lineTo(100, 10);
         p.close();
         return p;
       },
       Mat2D(), 50, 20, true, StrokeJoin::miter},
      {"two segments in line 100 wide under 20, miter joins, round caps",
       [] {
         RawPath p;
         p.moveTo(10, 10);
         p.lineTo(100, 10);
         p.lineTo(200, 10);
         return p;
       },
       Mat2D(), 50, 20, false, StrokeJoin::miter},
      // A circle is blurred as a ring by the draw passes, an ellipse is not.
      {"circle 3 wide under 40", [] { return oval(98, 98, 158, 158); }, Mat2D(), 1.5f, 40, false},
      {"circle 3 wide scaled to an ellipse", [] { return oval(98, 98, 158, 158); }, Mat2D(1, 0, 0, 0.5f, 0, 0), 1.5f,
       40, true},
      {"a circle, and a line of round caps",
       [] {
         // The circle by itself gives false two rows up; one contour that is not a circle is
         // enough to make the whole path true.
         RawPath p = oval(98, 98, 158, 158);
         p.moveTo(10, 10);
         p.lineTo(200, 10);
         return p;
       },
       Mat2D(), 1.5f, 40, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(featherReachesAcross(c.path(), c.matrix, c.feather, c.strokeRadius, c.join, c.cap), c.across) << c.name;
}
